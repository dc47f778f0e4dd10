// "BUS", "LINE", "TRANSFO", "TRFO", "SWITCH" and "NRTP" records and the tap table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "network/InputParser.h"
#include "network/reader_fixture.h"

namespace varnok {
namespace {

using reader_test::load_error;
using reader_test::load_text;
using reader_test::Loaded;

// Two 400 kV buses (Zb = 1600 ohm on 100 MVA), a third one, and a 10 kV pair (Zb = 1 ohm).
const std::string kBuses = "BUS A 400 0 0 0;\nBUS B 400 0 0 0;\nBUS C 400 0 0 0;\n"
                           "BUS D 10 0 0 0;\nBUS E 10 0 0 0;\n";

// Prefixes the five buses A to E, at indices 0 to 4, so the first record written after them is
// record 5.
Loaded load_with_buses(const std::string& records) { return load_text(kBuses + records); }

// Checks that exactly one branch loaded; at() throws instead of reading past an empty vector, so a
// record that loaded no branch fails the test rather than crashing it.
const Branch& only_branch(const Loaded& l) {
    EXPECT_EQ(l.network.branches.size(), 1u);
    return l.network.branches.at(0);
}

// Checks a series admittance 1/(r + jx) in pu: g = r/(r²+x²) and b = -x/(r²+x²), the same at both
// ends; for r = 0.01 and x = 0.1, z2 = 0.0101, so g ≈ 0.990 and b ≈ -9.90.
void expect_series(const Branch& b, double r, double x) {
    const double z2 = r * r + x * x;
    EXPECT_DOUBLE_EQ(b.g_from, r / z2);
    EXPECT_DOUBLE_EQ(b.b_from, -x / z2);
    EXPECT_EQ(b.g_to, b.g_from);
    EXPECT_EQ(b.b_to, b.b_from);
}

// --- Refusal texts -------------------------------------------------------------------------------

struct Refusal {
    // The record is appended after kBuses, so its names can refer to A to E; the text is the exact
    // message load_error must return.
    const char* record;
    const char* text;
};

TEST(BranchRecords, RefusalTexts) {
    // Field counts leave out the keyword: "BUS X 1 2 3;" has four. LINE refuses too few fields but
    // accepts extra ones, while SWITCH and NRTP need exactly their count. An unknown-bus message
    // names both ends in record order, whichever one is missing.
    const std::vector<Refusal> cases = {
        {"BUS X 1 2 3;", "InputParser: BUS record needs at least 5 fields, got 4"},
        {"BUS;", "InputParser: BUS record needs at least 5 fields, got 0"},
        {"LINE L A B 1 2 3 4;", "InputParser: LINE record needs 8 fields, got 7"},
        {"LINE L A Z 1 2 3 4 1;", "InputParser: LINE 'L' references unknown bus: A or Z"},
        {"LINE L Z B 1 2 3 4 1;", "InputParser: LINE 'L' references unknown bus: Z or B"},
        {"TRANSFO T A B 1 2 3 4 5 6 7;", "InputParser: TRANSFO record needs 11 fields, got 10"},
        {"TRANSFO T A Z 1 10 0 0 100 0 50 1;",
         "InputParser: TRANSFO 'T' references unknown bus: A or Z"},
        {"TRFO T A B Z 1 10 0 100 50 90 110 21 0.01 1 1;",
         "InputParser: TRFO 'T' references unknown control bus 'Z'"},
        {"TRFO ' ' A B Z 1 10 0 100 50 90 110 21 0.01 1 1;",
         "InputParser: TRFO 'A-B' references unknown control bus 'Z'"},
        {"TRFO T A B C 1 10 0 100 50 90 110 21 0.01 1 1;",
         "InputParser: TRFO 'T' control bus 'C' is not an ending bus of the transformer"},
        {"TRFO T A B B 1 10 0 100 50 90 110 1 0.01 1 1;",
         "InputParser: TRFO 'T' NBPOS must be >= 2, got 1"},
        {"TRFO T A B B 1 10 0 100 50 90 110 -4 0.01 1 1;",
         "InputParser: TRFO 'T' NBPOS must be >= 2, got -4"},
        // a record's own refusals come before that of its rated power of 0
        {"TRFO T A B Z 1 10 0 100 0 90 110 21 0.01 1 1;",
         "InputParser: TRFO 'T' references unknown control bus 'Z'"},
        {"TRFO T A B C 1 10 0 100 0 90 110 21 0.01 1 1;",
         "InputParser: TRFO 'T' control bus 'C' is not an ending bus of the transformer"},
        {"TRFO T A B B 1 10 0 100 0 90 110 1 0.01 1 1;",
         "InputParser: TRFO 'T' NBPOS must be >= 2, got 1"},
        {"TRANSFO T A Z 1 10 0 0 100 0 0 1;",
         "InputParser: TRANSFO 'T' references unknown bus: A or Z"},
        {"SWITCH S A B;", "InputParser: SWITCH record needs 4 fields, got 3"},
        {"SWITCH S A B 1 1;", "InputParser: SWITCH record needs 4 fields, got 5"},
        {"LINE S A B 1 10 0 100 1;\nSWITCH S A B 1;", "InputParser: SWITCH 'S' duplicate branch name"},
        {"SWITCH S A Z 1;", "InputParser: SWITCH 'S' references unknown bus: A or Z"},
        {"SWITCH S A D 1;",
         "InputParser: SWITCH 'S' connects two buses with different nominal voltages"},
        {"NRTP N A B 1 2 3 4 5 6 7 8;", "InputParser: NRTP record needs 12 fields, got 11"},
        {"NRTP N A B 1 2 3 4 5 6 7 8 9 10;", "InputParser: NRTP record needs 12 fields, got 13"},
        {"SWITCH N A B 1;\nNRTP N A B 1 2 3 4 5 6 7 8 1;",
         "InputParser: NRTP 'N' duplicate branch name"},
        {"NRTP N Z B 1 2 3 4 5 6 7 8 1;", "InputParser: NRTP 'N' references unknown bus: Z or B"},
    };
    for (const Refusal& c : cases) EXPECT_EQ(load_error(kBuses + c.record), c.text) << c.record;
}

// Divisions by zero that the record format allows are refused rather than stored as inf/NaN.
TEST(BranchRecords, ZeroBasesAreRefused) {
    // With 0 kV buses the base impedance Vnom²/Sbase is 0, so ohms cannot be turned into pu; the
    // message names the from bus, whose voltage sets that base.
    EXPECT_EQ(load_error("BUS A 0 0 0 0;\nBUS B 0 0 0 0;\nLINE L A B 1 10 0 100 1;"),
              "InputParser: LINE 'L' from bus has a nominal voltage of 0");
    // The TRANSFO's percent values are rescaled by its rated power, the field before the status,
    // so a rating of 0 is refused.
    EXPECT_EQ(load_error(kBuses + "TRANSFO T A B 1 10 0 0 100 0 0 1;"),
              "InputParser: TRANSFO 'T' rated power is 0");
    // A blank-named TRFO is reported as "A-B", and its unread x fields do not come before the
    // rated-power refusal.
    EXPECT_EQ(load_error(kBuses + "TRFO ' ' A B ' ' 1 10 0 100 0 x x x x x 1;"),
              "InputParser: TRFO 'A-B' rated power is 0");
    // Buses of 0 kV are fine for transformers (the usual way of writing a network without
    // nominal voltages).
    EXPECT_EQ(load_error("BUS A 0 0 0 0;\nBUS B 0 0 0 0;\nTRANSFO T A B 1 10 0 0 100 0 100 1;"), "");
}

// An NBPOS above 10000 is refused while the file is read, before a table of that size is built.
TEST(BranchRecords, HugeTapTablesAreRefused) {
    EXPECT_EQ(load_error(kBuses + "TRFO T A B B 1 10 0 100 50 90 110 2000000000 0.01 1 1;"),
              "InputParser: TRFO 'T' NBPOS must be <= 10000, got 2000000000");
}

// A field that is not a number, or is out of range, ends the load with std::invalid_argument or
// std::out_of_range itself, not with an InputParser message.
TEST(BranchRecords, ConversionFailuresPassUnwrapped) {
    // The TRFO case names control bus B, so its NBPOS field "n" is read and fails; with a blank
    // control bus that field is not read.
    for (const char* record : {"BUS X 400 x 0 0;", "LINE L A B 1 10 0 100 on;",
                               "TRANSFO T A B 1 10 0 0 100 deg 50 1;", "SWITCH S A B closed;",
                               "NRTP N A B 1 2 3 4 5 6 7 8 ?;",
                               "TRFO T A B B 1 10 0 100 50 90 110 n 0.01 1 1;"})
        EXPECT_THROW(load_text(kBuses + record), std::invalid_argument) << record;
    // 99999999999 is beyond the range of int, so the integer LINE status overflows; 1e400 is
    // beyond the range of a double.
    EXPECT_THROW(load_text(kBuses + "LINE L A B 1 10 0 100 99999999999;"), std::out_of_range);
    EXPECT_THROW(load_text(kBuses + "BUS Y 1e400 0 0 0;"), std::out_of_range);
}

// The Network lives outside the parser, so what stays in it after the throw can be inspected.
TEST(BranchRecords, FailingConversionAddsNothingOfItsRecord) {
    Network network;
    SolverParams params;
    reader_test::TempFile file(kBuses + "LINE L1 A B 1 10 0 100 1;\nLINE L2 A B 1 10 0 x 1;\n");
    EXPECT_THROW(InputParser().load(file.path(), network, params), std::invalid_argument);
    // L1, loaded before the failing record, stays; L2 is not added in part.
    EXPECT_EQ(network.branches.size(), 1u);
}

// --- BUS ----------------------------------------------------------------------------------------

TEST(BusRecord, Layouts) {
    // B's "400kV" and C's seventh field show what the reader lets through; B and C also carry the
    // optional sixth field, the reactive shunt.
    Loaded l = load_text("BUS A 400 50 20 10;\nBUS B 400kV 0 0 0 5;\nBUS C 220 0 0 0 5 99;\n");
    ASSERT_EQ(l.network.buses.size(), 3u);
    const Bus& a = l.network.buses[0];
    EXPECT_EQ(a.name, "A");
    EXPECT_EQ(a.vnom_kv, 400.0);
    // MW, Mvar and the shunt are divided by the 100 MVA base: 50 gives 0.5, 20 gives 0.2 and 10
    // gives 0.1.
    EXPECT_EQ(a.p_load, 0.5);
    EXPECT_EQ(a.q_load, 0.2);
    EXPECT_EQ(a.b_shunt, 0.1);
    EXPECT_EQ(a.q_shunt, 0.0);
    // A new bus starts flat, at 1.0 pu and angle 0, as PQ, with its links to zone, gen, svc and
    // lfresv_record at -1.
    EXPECT_EQ(a.v, 1.0);
    EXPECT_EQ(a.v_init, 1.0);
    EXPECT_EQ(a.angle, 0.0);
    EXPECT_EQ(a.type, PQ);
    EXPECT_EQ(a.type_init, PQ);
    EXPECT_EQ(a.zone, -1);
    EXPECT_EQ(a.gen, -1);
    EXPECT_EQ(a.svc, -1);
    EXPECT_EQ(a.lfresv_record, -1);
    // record is the index of the bus's record in the file, counting from 0.
    EXPECT_EQ(a.record, 0);
    EXPECT_EQ(l.network.buses[1].vnom_kv, 400.0);  // text after the number ignored
    EXPECT_EQ(l.network.buses[1].q_shunt, 0.05);
    EXPECT_EQ(l.network.buses[2].q_shunt, 0.05);  // the seventh field is ignored
    EXPECT_EQ(l.network.buses[2].record, 2);
}

TEST(BusRecord, RepeatedNameAddsABusThatLaterRecordsReach) {
    Loaded l = load_text("BUS A 400 10 0 0;\nBUS B 400 0 0 0;\nLINE L A B 16 160 0 100 1;\n"
                         "BUS A 220 20 0 0;\n");
    // A second BUS A adds a third bus instead of replacing the first, and the name then finds the
    // last one, index 2.
    ASSERT_EQ(l.network.buses.size(), 3u);
    EXPECT_EQ(l.network.find_bus("A"), 2);
    EXPECT_EQ(l.network.buses[0].p_load, 0.1);
    // The LINE, though written before that second BUS A, ends on index 2, while the first A keeps
    // its 0.1 load.
    EXPECT_EQ(l.network.branches[0].from, 2);
}

// --- LINE ---------------------------------------------------------------------------------------

TEST(LineRecord, Values) {
    // The trailing "extra" field is ignored, with no warning.
    Loaded l = load_with_buses("LINE L A B 16 160 10 500 1 extra;\n");
    const Branch& b = only_branch(l);
    EXPECT_EQ(b.name, "L");
    EXPECT_EQ(b.from, 0);
    EXPECT_EQ(b.to, 1);
    // On Zb = 400² / 100 = 1600 ohm, 16 and 160 ohm give r = 0.01 and x = 0.1 pu.
    expect_series(b, 0.01, 0.1);
    // The shunt field 10 times Zb / 10^6 gives 0.016, and that whole value goes on each end.
    EXPECT_DOUBLE_EQ(b.b_shunt_from, 0.016);
    EXPECT_EQ(b.b_shunt_to, b.b_shunt_from);
    EXPECT_EQ(b.g_shunt_from, 0.0);
    EXPECT_EQ(b.g_shunt_to, 0.0);
    // 500 over the 100 MVA base gives 5.
    EXPECT_EQ(b.rating, 5.0);
    EXPECT_EQ(b.ratio, 1.0);
    EXPECT_EQ(b.shift, 0.0);
    EXPECT_EQ(b.status, 1);
    EXPECT_FALSE(b.is_transformer);
    EXPECT_EQ(b.kind, BRANCH_LINE);
    // Record 5 follows the five BUS records; status_field is the status's field index with the
    // name as 0, and -1 says that a line has no ratio field.
    EXPECT_EQ(b.record, 5);
    EXPECT_EQ(b.status_field, 7);
    EXPECT_EQ(b.ratio_field, -1);
    EXPECT_EQ(l.warnings, "");
}

// The base impedance is the from bus's nominal voltage squared over the file's base power:
// on 50 MVA a 400 kV bus has Zb = 3200 ohm, and the to bus's voltage plays no part.
TEST(LineRecord, ValuesOnTheFileBase) {
    Loaded l = load_text("$SBASE 50;\nBUS A 400 0 0 0;\nBUS D 10 0 0 0;\n"
                         "LINE L A D 32 320 10 500 1;\n");
    const Branch& b = only_branch(l);
    // 32 and 320 ohm over Zb = 3200 give the same 0.01 and 0.1 pu as on 100 MVA.
    expect_series(b, 0.01, 0.1);
    // 10 × 3200 / 10^6 gives 0.032, and a rating of 500 MVA over 50 gives 10.
    EXPECT_DOUBLE_EQ(b.b_shunt_from, 0.032);
    EXPECT_DOUBLE_EQ(b.b_shunt_to, 0.032);
    EXPECT_EQ(b.rating, 10.0);
}

TEST(LineRecord, ImpedanceFloor) {
    struct Case {
        const char* record;
        double x;  // pu after the floor
        const char* warning;
    };
    // The floor is 1e-5 pu in magnitude, which on Zb = 1600 is the 0.016 ohm of the warnings.
    // -0.001 ohm is only -6.25e-7 pu and -0 carries a sign bit, so both go to -1e-5 and keep their
    // sign. A NaN reactance passes the floor with no warning.
    const std::vector<Case> cases = {
        {"LINE L A B 0 0 0 100 1;", 1e-5, "varnok: LINE 'L': reactance changed to 0.016 ohms\n"},
        {"LINE L A B 0 -0.001 0 100 1;", -1e-5,
         "varnok: LINE 'L': reactance changed to -0.016 ohms\n"},
        {"LINE L A B 0 -0 0 100 1;", -1e-5, "varnok: LINE 'L': reactance changed to -0.016 ohms\n"},
        // exactly 1e-5 pu on Zb = 1 ohm is left alone
        {"LINE L D E 0 1e-5 0 100 1;", 1e-5, ""},
        {"LINE L D E 0 nan 0 100 1;", std::numeric_limits<double>::quiet_NaN(), ""},
    };
    for (const Case& c : cases) {
        Loaded l = load_with_buses(c.record);
        const Branch& b = only_branch(l);
        EXPECT_EQ(l.warnings, c.warning) << c.record;
        // NaN equals nothing, so the NaN case is checked with isnan and skips the equality checks
        // below.
        if (std::isnan(c.x)) {
            EXPECT_TRUE(std::isnan(b.b_from)) << c.record;
            continue;
        }
        EXPECT_EQ(b.g_from, 0.0) << c.record;
        // With r = 0 the series admittance is a pure susceptance, -1/x.
        EXPECT_DOUBLE_EQ(b.b_from, -1.0 / c.x) << c.record;
    }
    // r stays: only x moves to the floor.
    Loaded l = load_with_buses("LINE L D E 5e-6 0 0 100 1;\n");
    expect_series(only_branch(l), 5e-6, 1e-5);
}

TEST(LineRecord, StatusIsAnInteger) {
    // The field is cut to an integer and any nonzero result means in service: 0.5 gives 0, while
    // 1.9, 2 and -1 give 1.
    for (const auto& [field, status] : std::vector<std::pair<const char*, int>>{
             {"1", 1}, {"2", 1}, {"-1", 1}, {"0", 0}, {"0.5", 0}, {"1.9", 1}}) {
        Loaded l = load_with_buses(std::string("LINE L A B 16 160 0 100 ") + field + ";");
        EXPECT_EQ(only_branch(l).status, status) << field;
    }
}

TEST(LineRecord, RepeatedNameAddsABranch) {
    // A LINE and a TRANSFO with the same name give two branches; the name then finds the later
    // one, and the first stays in service.
    Loaded l = load_with_buses("LINE L A B 16 160 0 100 1;\nTRANSFO L A B 1 10 0 0 100 0 50 1;\n");
    ASSERT_EQ(l.network.branches.size(), 2u);
    EXPECT_EQ(l.network.find_branch("L"), 1);
    EXPECT_EQ(l.network.branches[0].status, 1);
}

// --- TRANSFO ------------------------------------------------------------------------------------

TEST(TransfoRecord, Values) {
    // Fields: r 1 %, x 10 %, shunts 2 % and 4 %, ratio 105, shift 30 degrees, rated power 50 MVA,
    // status 1.
    Loaded l = load_with_buses("TRANSFO T A B 1 10 2 4 105 30 50 1;\n");
    const Branch& b = only_branch(l);
    EXPECT_EQ(b.name, "T");
    // Percent values are on the 50 MVA rating and move to the 100 MVA base by 100/50: 1 % gives
    // 0.01 × 2 = 0.02 pu and 10 % gives 0.2.
    expect_series(b, 0.02, 0.2);
    // The shunts scale the other way, by 50/100: 2 % gives 0.01 on the from end and 4 % gives 0.02
    // on the to end.
    EXPECT_EQ(b.b_shunt_from, 0.01);
    EXPECT_EQ(b.b_shunt_to, 0.02);
    EXPECT_EQ(b.g_shunt_from, 0.0);
    EXPECT_EQ(b.g_shunt_to, 0.0);
    // The ratio field is in percent, 105 giving 1.05; the shift is turned into radians with the
    // divisor 57.2957795 exactly, as EXPECT_EQ requires.
    EXPECT_EQ(b.ratio, 1.05);
    EXPECT_EQ(b.shift, 30 / 57.2957795);
    // 50 MVA over the 100 MVA base gives 0.5.
    EXPECT_EQ(b.rating, 0.5);
    EXPECT_EQ(b.status, 1);
    EXPECT_TRUE(b.is_transformer);
    EXPECT_EQ(b.kind, BRANCH_TRANSFORMER);
    EXPECT_EQ(b.record, 5);
    // The status is field 10 and the ratio is field 7.
    EXPECT_EQ(b.status_field, 10);
    EXPECT_EQ(b.ratio_field, 7);
}

TEST(TransfoRecord, RatioAndStatus) {
    struct Case {
        const char* ratio;
        double expected;
    };
    // A ratio field of 0 or ±1e-9 becomes 1.0, while 1e-7 is kept and divided by 100 to 1e-9, and
    // a negative ratio keeps its sign. Every case has status 0, which is stored as 0.
    for (const Case& c : std::vector<Case>{{"0", 1.0}, {"1e-9", 1.0}, {"-1e-9", 1.0}, {"105", 1.05},
                                            {"-105", -1.05}, {"1e-7", 1e-7 / 100}}) {
        Loaded l = load_with_buses(std::string("TRANSFO T A B 1 10 0 0 ") + c.ratio + " 0 50 0;");
        EXPECT_EQ(only_branch(l).ratio, c.expected) << c.ratio;
        EXPECT_EQ(only_branch(l).status, 0);
    }
}

TEST(TransfoRecord, ImpedanceFloorWarning) {
    Loaded l = load_with_buses("TRANSFO T A B 0 0 0 0 100 0 50 1;\n");
    // The 1e-5 pu floor on 100 MVA is reported in the record's own units: 1e-5 × 50/100 = 5e-6,
    // written as 0.0005 %.
    EXPECT_EQ(l.warnings, "varnok: TRANSFO 'T': reactance changed to 0.0005 %\n");
    expect_series(only_branch(l), 0.0, 1e-5);
}

// --- TRFO ---------------------------------------------------------------------------------------

TEST(TrfoRecord, WithoutControlBus) {
    // f9 to f13 are not read without a control bus.
    Loaded l = load_with_buses("TRFO T A B ' ' 1 10 2 105 50 x x x x x 1;\n");
    // Fields: a blank control bus, r 1 %, x 10 %, one shunt of 2 %, ratio 105, rating 50 and the
    // status in f14.
    const Branch& b = only_branch(l);
    EXPECT_EQ(b.name, "T");
    expect_series(b, 0.02, 0.2);
    EXPECT_EQ(b.b_shunt_from, 0.01);
    // A TRFO has a single shunt, put on the from end, and no phase shift.
    EXPECT_EQ(b.b_shunt_to, 0.0);
    EXPECT_EQ(b.g_shunt_from, 0.0);
    EXPECT_EQ(b.ratio, 1.05);
    EXPECT_EQ(b.shift, 0.0);
    EXPECT_EQ(b.rating, 0.5);
    EXPECT_EQ(b.status, 1);
    EXPECT_TRUE(b.is_transformer);
    EXPECT_EQ(b.kind, BRANCH_TRANSFORMER);
    // The status stays field 14 even though f9 to f13 are not read.
    EXPECT_EQ(b.status_field, 14);
    EXPECT_EQ(b.ratio_field, 7);
    EXPECT_EQ(b.record, 5);
    // Without a control bus the branch gets no tap regulator.
    EXPECT_TRUE(l.network.tap_regulators.empty());
}

TEST(TrfoRecord, BlankNameJoinsTheBusNames) {
    Loaded l = load_with_buses("TRFO ' ' A B ' ' 0 0 0 0 50 x x x x x 0;\n");
    const Branch& b = only_branch(l);
    // A blank name becomes the from and to bus names joined by "-", and find_branch looks up that
    // joined name.
    EXPECT_EQ(b.name, "A-B");
    // A ratio field of 0 gives 1.0, as it does for TRANSFO.
    EXPECT_EQ(b.ratio, 1.0);
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(l.network.find_branch("A-B"), 0);
    EXPECT_EQ(l.network.raw_records.back().fields[0], " ");  // the record keeps its own f0
    EXPECT_EQ(l.warnings, "varnok: TRFO 'A-B': reactance changed to 0.0005 %\n");
}

TEST(TrfoRecord, WithControlBus) {
    // Control bus B, tap range 90 % to 110 % in 21 positions, deadband 0.01, target 1.02 pu.
    Loaded l = load_with_buses("TRFO T A B B 1 10 2 103.4 50 90 110 21 0.01 1.02 1;\n");
    const Branch& b = only_branch(l);
    EXPECT_EQ(b.kind, BRANCH_REGULATED_TRANSFORMER);
    EXPECT_TRUE(b.is_transformer);
    EXPECT_EQ(b.status_field, 14);
    EXPECT_EQ(b.ratio_field, 7);
    ASSERT_EQ(l.network.tap_regulators.size(), 1u);
    const TapRegulator& tap = l.network.tap_regulators[0];
    EXPECT_EQ(tap.branch, 0);
    // The control bus is B, index 1, one of the transformer's two ends as the refusals require.
    EXPECT_EQ(tap.bus, 1);
    EXPECT_EQ(tap.vdes, 1.02);
    EXPECT_EQ(tap.deadband, 0.01);
    // The 21 positions are numbered 0 to 20.
    EXPECT_EQ(tap.pos_min, 0);
    EXPECT_EQ(tap.pos_max, 20);
    ASSERT_EQ(tap.ratios.size(), 21u);
    // 1.034 is nearest to the entry 1.03; the branch takes the table's ratio, not f7 / 100.
    EXPECT_EQ(tap.pos, 13);
    EXPECT_EQ(tap.pos_init, 13);
    // The branch's ratio is set to the table entry, so the branch and its regulator agree from the
    // start.
    EXPECT_EQ(b.ratio, tap.ratios[13]);
    EXPECT_NE(b.ratio, 1.034);
}

// A TRFO that is incomplete or names an unknown end bus is skipped, as stored files may hold
// such records, with one warning: the field count, or the record's own name field and the first
// end bus that the network lacks. The other records load.
TEST(TrfoRecord, SkippedWithAWarning) {
    // Each warning comes from the first check that fails: field count before buses, and end buses
    // before any check of the control bus. Bus names match case by case, so "b" is unknown, and a
    // blank name is reported as written, ' ', not joined.
    const std::string records =
        "TRFO T A B ' ' 1 10 2 105 50 x x x x x;\n"         // 14 fields
        "TRFO T Z B ' ' 1 10 2 105 50 x x x x x 1;\n"       // unknown from bus
        "TRFO T A Z B 1 10 2 105 50 90 110 21 0.01 1 1;\n"  // unknown to bus, control bus given
        "TRFO;\n"                                            // no field at all
        "TRFO ' ' Y Z ' ' 1 10 2 105 50 x x x x x 1;\n"     // no name, both ends unknown
        "TRFO T2 A b B 1 10 2 105 50 90 110 21 0.01 1 1 extra;\n"  // names match exactly
        "TRFO T3 Z B ' ' 1 10 2 105 50 x x;\n"              // too short, and an unknown bus
        "LINE L A B 16 160 0 100 1;\n";
    Loaded l = load_with_buses(records);
    // Only the LINE loads, as record 12, after five buses and seven TRFO records.
    ASSERT_EQ(l.network.branches.size(), 1u);
    EXPECT_EQ(l.network.branches[0].name, "L");
    EXPECT_EQ(l.network.branches[0].record, 12);
    EXPECT_EQ(l.warnings,
              "varnok: TRFO record with 14 fields skipped (15 needed)\n"
              "varnok: TRFO 'T' skipped: unknown bus: Z\n"
              "varnok: TRFO 'T' skipped: unknown bus: Z\n"
              "varnok: TRFO record with 0 fields skipped (15 needed)\n"
              "varnok: TRFO ' ' skipped: unknown bus: Y\n"
              "varnok: TRFO 'T2' skipped: unknown bus: b\n"
              "varnok: TRFO record with 11 fields skipped (15 needed)\n");
    // The skipped records are still kept among the 13 raw records.
    EXPECT_EQ(l.network.raw_records.size(), 13u);
}

// --- SWITCH -------------------------------------------------------------------------------------

TEST(SwitchRecord, Values) {
    // A switch is a series reactance of 1e-5 pu, so b = -1e5 at both ends, with no shunts, ratio 1
    // and a rating of 999999.
    Loaded l = load_with_buses("SWITCH S A B 1;\n");
    const Branch& b = only_branch(l);
    EXPECT_EQ(b.g_from, 0.0);
    EXPECT_EQ(b.g_to, 0.0);
    EXPECT_EQ(b.b_from, -1.0 / 1e-5);
    EXPECT_EQ(b.b_to, -1.0 / 1e-5);
    EXPECT_EQ(b.g_shunt_from, 0.0);
    EXPECT_EQ(b.b_shunt_from, 0.0);
    EXPECT_EQ(b.g_shunt_to, 0.0);
    EXPECT_EQ(b.b_shunt_to, 0.0);
    EXPECT_EQ(b.ratio, 1.0);
    EXPECT_EQ(b.shift, 0.0);
    EXPECT_EQ(b.rating, 999999.0);
    EXPECT_EQ(b.kind, BRANCH_SWITCH);
    EXPECT_FALSE(b.is_transformer);
    // The status is field 3, the switch's only value field.
    EXPECT_EQ(b.status_field, 3);
    EXPECT_EQ(b.ratio_field, -1);
    EXPECT_EQ(b.record, 5);
}

TEST(SwitchRecord, StatusIsAReal) {
    // Unlike the LINE status, this field is read as a real: any nonzero value, 0.5 included, means
    // in service, and -0 compares equal to 0.
    for (const auto& [field, status] :
         std::vector<std::pair<const char*, int>>{{"1", 1}, {"0.5", 1}, {"0", 0}, {"-0", 0}}) {
        Loaded l = load_with_buses(std::string("SWITCH S A B ") + field + ";");
        EXPECT_EQ(only_branch(l).status, status) << field;
    }
}

TEST(SwitchRecord, NominalVoltagesCompareExactly) {
    // Nominal voltages are compared as numbers once read, with no tolerance: "400" and "400.0"
    // match, but 400 and 380 do not.
    EXPECT_EQ(load_error("BUS A 400 0 0 0;\nBUS B 400.0 0 0 0;\nSWITCH S A B 1;"), "");
    EXPECT_EQ(load_error("BUS A 400 0 0 0;\nBUS B 380 0 0 0;\nSWITCH S A B 1;"),
              "InputParser: SWITCH 'S' connects two buses with different nominal voltages");
}

TEST(SwitchRecord, LineAfterSwitchOfTheSameNameAddsASecondBranch) {
    // LINE does not check for a duplicate name, so it adds a second branch after a SWITCH of that
    // name; the reverse order is refused, as the refusal list shows.
    Loaded l = load_with_buses("SWITCH S A B 1;\nLINE S A B 16 160 0 100 1;\n");
    ASSERT_EQ(l.network.branches.size(), 2u);
    // find_branch then gives the later branch.
    EXPECT_EQ(l.network.find_branch("S"), 1);
    EXPECT_EQ(l.network.branches[1].kind, BRANCH_LINE);
}

// --- NRTP ---------------------------------------------------------------------------------------

TEST(NrtpRecord, Values) {
    // NRTP takes its values in pu as written: series g and b at each end, then shunt g and b at
    // each end, then the status.
    Loaded l = load_with_buses("NRTP N A B 1 -10 2 -20 0.1 0.2 0.3 0.4 0.5;\n");
    const Branch& b = only_branch(l);
    EXPECT_EQ(b.g_from, 1.0);
    EXPECT_EQ(b.b_from, -10.0);
    EXPECT_EQ(b.g_to, 2.0);
    EXPECT_EQ(b.b_to, -20.0);
    EXPECT_EQ(b.g_shunt_from, 0.1);
    EXPECT_EQ(b.b_shunt_from, 0.2);
    EXPECT_EQ(b.g_shunt_to, 0.3);
    EXPECT_EQ(b.b_shunt_to, 0.4);
    EXPECT_EQ(b.status, 1);  // 0.5 read as a real
    EXPECT_EQ(b.ratio, 1.0);
    EXPECT_EQ(b.shift, 0.0);
    EXPECT_EQ(b.rating, 999999.0);
    EXPECT_EQ(b.kind, BRANCH_NRTP);
    EXPECT_FALSE(b.is_transformer);
    // The status is field 11.
    EXPECT_EQ(b.status_field, 11);
    EXPECT_EQ(b.ratio_field, -1);
    EXPECT_EQ(b.record, 5);
    // A bus to itself (a shunt conductance written as a branch).
    Loaded self = load_with_buses("NRTP GSA A A 0 0 0 0 0.5 0 0 0 1;\n");
    // The from bus may be the same as the to bus.
    EXPECT_EQ(only_branch(self).from, only_branch(self).to);
}

// --- Tap table ----------------------------------------------------------------------------------

TEST(TapTable, RisingTable) {
    // A rising table from 90 % to 110 % in 21 steps: entry k is 0.90 + 0.01 k.
    TapRegulator tap;
    Branch branch;  // ratio 1.0
    // build_tap_table fills the table and moves the branch's ratio to its nearest entry.
    InputParser::build_tap_table(tap, 90, 110, 21, branch);
    ASSERT_EQ(tap.ratios.size(), 21u);
    for (int k = 0; k < 21; ++k) EXPECT_NEAR(tap.ratios[k], 0.90 + 0.01 * k, 1e-15) << k;
    // The end and middle entries must be exact, not only within 1e-15.
    EXPECT_EQ(tap.ratios[0], 0.9);
    EXPECT_EQ(tap.ratios[10], 1.0);
    EXPECT_EQ(tap.ratios[20], 1.1);
    EXPECT_TRUE(tap.ratio_increasing);
    EXPECT_EQ(tap.pos_min, 0);
    EXPECT_EQ(tap.pos_max, 20);
    // A ratio of 1.0 is entry 10, so pos and pos_init are 10 and the ratio is left as it was.
    EXPECT_EQ(tap.pos, 10);
    EXPECT_EQ(tap.pos_init, 10);
    EXPECT_EQ(branch.ratio, 1.0);
}

TEST(TapTable, EntriesFollowTheStatedEvaluationOrder) {
    TapRegulator tap;
    Branch branch;
    // Uneven bounds with 33 entries make any other order of operations show up as a change in the
    // last bit.
    InputParser::build_tap_table(tap, 87.3, 112.9, 33, branch);
    const double base = 87.3 / 100, span = 112.9 - 87.3;
    for (int k = 0; k < 33; ++k)
        EXPECT_EQ(tap.ratios[k], base + (span * (k / 32.0)) / 100) << k;
}

TEST(TapTable, FallingTable) {
    TapRegulator tap;
    Branch branch;
    branch.ratio = 0.93;
    // From 110 down to 90 the entries fall as 1.10 - 0.01 k.
    InputParser::build_tap_table(tap, 110, 90, 21, branch);
    EXPECT_FALSE(tap.ratio_increasing);
    EXPECT_EQ(tap.ratios[0], 1.1);
    // 0.93 is 1.10 - 0.17, so the position is 17, and the ratio takes that entry's stored value.
    EXPECT_EQ(tap.pos, 17);
    EXPECT_EQ(branch.ratio, tap.ratios[17]);
}

TEST(TapTable, TiesGoToTheLowerIndexAndNaNToZero) {
    TapRegulator tap;
    Branch branch;
    branch.ratio = 1.25;
    // The entries are 1.0, 1.5 and 2.0, and 1.25 lies 0.25 from each of the first two.
    InputParser::build_tap_table(tap, 100, 200, 3, branch);
    EXPECT_EQ(tap.ratios, (std::vector<double>{1.0, 1.5, 2.0}));
    // On a tie the lower index wins.
    EXPECT_EQ(tap.pos, 0);
    EXPECT_EQ(branch.ratio, 1.0);

    TapRegulator nan_tap;
    Branch nan_branch;
    nan_branch.ratio = std::nan("");
    // A NaN ratio is nearer to no entry, so position 0 is kept and the ratio becomes that entry's
    // 0.9.
    InputParser::build_tap_table(nan_tap, 90, 110, 5, nan_branch);
    EXPECT_EQ(nan_tap.pos, 0);
    EXPECT_EQ(nan_branch.ratio, 0.9);
}

TEST(TapTable, FarRatiosTakeTheEnds) {
    // Ratios outside the table go to the nearer end: 5.0 to the last entry, index 4 of five, and
    // -5.0 to index 0.
    for (const auto& [ratio, pos] : std::vector<std::pair<double, int>>{{5.0, 4}, {-5.0, 0}}) {
        TapRegulator tap;
        Branch branch;
        branch.ratio = ratio;
        InputParser::build_tap_table(tap, 90, 110, 5, branch);
        EXPECT_EQ(tap.pos, pos) << ratio;
    }
}

TEST(TapTable, RefusesTablesItCannotIndex) {
    TapRegulator tap;
    Branch branch;
    // Fewer than 2 positions or more than 10000 throw std::runtime_error.
    EXPECT_THROW(InputParser::build_tap_table(tap, 90, 110, 1, branch), std::runtime_error);
    EXPECT_THROW(InputParser::build_tap_table(tap, 90, 110, 10001, branch), std::runtime_error);
    // The throw comes before anything is written: the table stays empty and the ratio stays at its
    // default of 1.0.
    EXPECT_TRUE(tap.ratios.empty());
    EXPECT_EQ(branch.ratio, 1.0);
}

}  // namespace
}  // namespace varnok
