// The contingency file reader: one table of small files against the list and the messages they
// give; then trimming, a file that cannot be opened and the N-1 list.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "comma_locale.h"
#include "network/reader_fixture.h"
#include "powerflow/network_builders.h"
#include "studies/ContingencyAnalysis.h"
#include "studies/ContingencyFileParser.h"

namespace varnok {
namespace {

using reader_test::TempFile;
using Steps = std::vector<ContingencyStep>;

// One- and two-letter aliases for the step kinds keep the table rows short; a UR step is one the
// reader could not use, and its name carries the message that was logged for it.
constexpr int BT = ContingencyStep::TRIP_BRANCH;
constexpr int GT = ContingencyStep::TRIP_GENERATOR;
constexpr int ST = ContingencyStep::TRIP_SVC;
constexpr int HC = ContingencyStep::SHUNT_COMPENSATION;
constexpr int UR = ContingencyStep::UNREADABLE;

// A table row: a label for the failure trace, the file text, the contingencies the parser must
// return, and the exact log text it must write.
struct ReaderCase {
    const char* what;
    std::string text;
    std::vector<Contingency> list;
    std::string log;
};

// Renders a list as one line per contingency, such as "[c] (0 [L1] 0)", printed on failed
// assertions so the whole parsed list is visible; the brackets show where each name starts and
// ends, so kept or trimmed blanks can be seen.
std::string describe(const std::vector<Contingency>& list) {
    std::ostringstream out;
    for (const Contingency& c : list) {
        out << "[" << c.name << "]";
        for (const ContingencyStep& s : c.steps)
            out << " (" << s.kind << " [" << s.name << "] " << s.value << ")";
        out << "\n";
    }
    return out.str();
}

// Sizes are checked with ASSERT before indexing, so a short list stops this helper instead of
// reading past the end; a fatal assertion here returns only from the helper, and the test goes on
// with the next row. Values are compared exactly, which holds because the expected numbers are
// written as the same decimals the file holds.
void expect_same(const std::vector<Contingency>& got, const std::vector<Contingency>& want) {
    ASSERT_EQ(got.size(), want.size()) << describe(got);
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name);
        ASSERT_EQ(got[i].steps.size(), want[i].steps.size()) << describe(got);
        for (std::size_t k = 0; k < want[i].steps.size(); ++k) {
            EXPECT_EQ(got[i].steps[k].kind, want[i].steps[k].kind) << describe(got);
            EXPECT_EQ(got[i].steps[k].name, want[i].steps[k].name) << describe(got);
            EXPECT_EQ(got[i].steps[k].value, want[i].steps[k].value) << describe(got);
        }
    }
}

// Each row feeds a small file to the parser and names the list and log text it must give; the
// row's label labels any failure, so one row's mismatch does not hide the others.
TEST(ContingencyReader, FilesGiveTheirListsAndMessages) {
    // The rows show the reader's rules: a block's first non-blank line is its name; keywords match
    // in any case; only a lower-case end_contingency inside an action line ends a block; operand
    // lines are taken as they come, trimmed, even when blank or spelling a keyword; an HC value
    // must be finite and in range, or the step becomes UR.
    const std::vector<ReaderCase> cases = {
        {"empty file", "", {}, ""},
        {"blank lines only", "\n \t \n\r\n\n", {}, ""},
        {"one word", "alone", {{"alone", {}}}, ""},
        {"name trimmed", " \t N 1 \t\r\n", {{"N 1", {}}}, ""},
        {"other white space stays", "\vname\f\n", {{"\vname\f", {}}}, ""},
        {"a name line that reads BT is a name", "BT\nBT\nL1\n", {{"BT", Steps{{BT, "L1", 0}}}},
         ""},
        {"keywords in any case, blank lines between actions",
         "c\n\ngt\nG1\n  \t\nbt1\nL1\nskipped\nSt\n S1 \nbT\nL2\nend_contingency\n",
         {{"c", Steps{{GT, "G1", 0}, {BT, "L1", 0}, {ST, "S1", 0}, {BT, "L2", 0}}}},
         ""},
        {"keyword and name on one line", "c\n  BT L1 \nGT\nG1\n",
         {{"c", Steps{{UR, "unknown contingency action: BT L1", 0}, {GT, "G1", 0}}}},
         " unknown contingency action: BT L1\n"},
        {"upper-case terminator does not end", "c\nEND_CONTINGENCY\nBT\nL1\n",
         {{"c", Steps{{UR, "unknown contingency action: END_CONTINGENCY", 0}, {BT, "L1", 0}}}},
         " unknown contingency action: END_CONTINGENCY\n"},
        {"terminator among other text ends", "c\nBT\nL1\n-- end_contingency here\nnext\n",
         {{"c", Steps{{BT, "L1", 0}}}, {"next", {}}},
         ""},
        {"an action line starting with a keyword and holding the terminator ends",
         "c\nGT end_contingency\nd\n", {{"c", {}}, {"d", {}}}, ""},
        {"operand lines are never the terminator",
         "c\nBT\nend_contingency\nGT\nG1\nend_contingency\n",
         {{"c", Steps{{BT, "end_contingency", 0}, {GT, "G1", 0}}}},
         ""},
        {"BT1 swallows the line after its name",
         "c\nBT1\nL1\nend_contingency\nGT\nG1\nend_contingency\n",
         {{"c", Steps{{BT, "L1", 0}, {GT, "G1", 0}}}},
         ""},
        {"BT1 name as the last line: the step is complete", "c\nBT1\nL1",
         {{"c", Steps{{BT, "L1", 0}}}}, ""},
        {"operands taken as they come, blank or not", "c\nGT\n\nG1\nST\n\t\n",
         {{"c", Steps{{GT, "", 0}, {UR, "unknown contingency action: G1", 0}, {ST, "", 0}}}},
         " unknown contingency action: G1\n"},
        {"HC conversions",
         "c\nHC\n B1 \n -25.5 Mvar \nhc\nB2\nabc\nHC\nB3\n1e999\nHC\nB4\n1e-400\nHC\nB5\n\t+3e2\n"
         "HC\nB6\n.5e1x\nend_contingency\n",
         {{"c", Steps{{HC, "B1", -25.5},
                      {UR, "invalid HC compensation value: abc", 0},
                      {UR, "invalid HC compensation value: 1e999", 0},
                      {UR, "invalid HC compensation value: 1e-400", 0},
                      {HC, "B5", 300.0},
                      {HC, "B6", 5.0}}}},
         " invalid HC compensation value: abc\n"
         " invalid HC compensation value: 1e999\n"
         " invalid HC compensation value: 1e-400\n"},
        {"HC values that are not finite, in any case and with signs",
         "c\nHC\nB1\nnan\nHC\nB2\n -NaN \nHC\nB3\n+nan(12)\nHC\nB4\ninf\nHC\nB5\n-INF Mvar\n"
         "HC\nB6\n\t+Inf\r\nHC\nB7\ninfinity\nHC\nB8\n-InFiNiTy\nHC\nB9\n+INFINITY\nHC\nB10\n"
         "1e308\nend_contingency\n",
         {{"c", Steps{{UR, "invalid HC compensation value: nan", 0},
                      {UR, "invalid HC compensation value: -NaN", 0},
                      {UR, "invalid HC compensation value: +nan(12)", 0},
                      {UR, "invalid HC compensation value: inf", 0},
                      {UR, "invalid HC compensation value: -INF Mvar", 0},
                      {UR, "invalid HC compensation value: +Inf", 0},
                      {UR, "invalid HC compensation value: infinity", 0},
                      {UR, "invalid HC compensation value: -InFiNiTy", 0},
                      {UR, "invalid HC compensation value: +INFINITY", 0},
                      {HC, "B10", 1e308}}}},
         " invalid HC compensation value: nan\n"
         " invalid HC compensation value: -NaN\n"
         " invalid HC compensation value: +nan(12)\n"
         " invalid HC compensation value: inf\n"
         " invalid HC compensation value: -INF Mvar\n"
         " invalid HC compensation value: +Inf\n"
         " invalid HC compensation value: infinity\n"
         " invalid HC compensation value: -InFiNiTy\n"
         " invalid HC compensation value: +INFINITY\n"},
        {"HC value line empty", "c\nHC\nB1\n\nend_contingency\n",
         {{"c", Steps{{UR, "invalid HC compensation value: ", 0}}}},
         " invalid HC compensation value: \n"},
        {"a missing terminator: the next name line is an unknown action of the one before",
         "a\nBT\nL1\nb\nGT\nG1\nend_contingency\nc\nST\nS1\n",
         {{"a", Steps{{BT, "L1", 0}, {UR, "unknown contingency action: b", 0}, {GT, "G1", 0}}},
          {"c", Steps{{ST, "S1", 0}}}},
         " unknown contingency action: b\n"},
        {"each contingency keeps its own messages",
         "a\nBX\nend_contingency\nb\nHC\nB1\nx\nend_contingency\nc\n",
         {{"a", Steps{{UR, "unknown contingency action: BX", 0}}},
          {"b", Steps{{UR, "invalid HC compensation value: x", 0}}},
          {"c", {}}},
         " unknown contingency action: BX\n invalid HC compensation value: x\n"},
        {"HC operand lines are not the terminator", "c\nHC\nend_contingency\n7\n",
         {{"c", Steps{{HC, "end_contingency", 7.0}}}},
         ""},
        {"end of file in place of a name: the steps before are made", "c\nBT\nL1\nGT\n",
         {{"c", Steps{{BT, "L1", 0}, {UR, "incomplete contingency action at end of file: GT", 0}}}},
         " incomplete contingency action at end of file: GT\n"},
        {"end of file in place of the HC value", "c\nHC\nB1",
         {{"c", Steps{{UR, "incomplete contingency action at end of file: HC", 0}}}},
         " incomplete contingency action at end of file: HC\n"},
        {"end of file in place of the HC bus", "c\nHC\n",
         {{"c", Steps{{UR, "incomplete contingency action at end of file: HC", 0}}}},
         " incomplete contingency action at end of file: HC\n"},
        {"end of file after a keyword: the line trimmed, its case as written", "c\n  st \t\r\n",
         {{"c", Steps{{UR, "incomplete contingency action at end of file: st", 0}}}},
         " incomplete contingency action at end of file: st\n"},
        {"end of file in place of the BT1 branch name, after a message", "c\nBX\n\nbt1\n",
         {{"c", Steps{{UR, "unknown contingency action: BX", 0},
                      {UR, "incomplete contingency action at end of file: bt1", 0}}}},
         " unknown contingency action: BX\n incomplete contingency action at end of file: bt1\n"},
        {"end of file after a keyword of the last contingency only",
         "a\nBT\nL1\nend_contingency\nb\nGT",
         {{"a", Steps{{BT, "L1", 0}}},
          {"b", Steps{{UR, "incomplete contingency action at end of file: GT", 0}}}},
         " incomplete contingency action at end of file: GT\n"},
        {"two terminators in a row", "c\nend_contingency\nend_contingency\nBT\nL1\n",
         {{"c", {}}, {"end_contingency", Steps{{BT, "L1", 0}}}},
         ""},
        {"a line of NUL bytes is a name", std::string("\0\0\0", 3), {{std::string(3, '\0'), {}}},
         ""},
        {"same names kept", "a\nend_contingency\n\n\na\n", {{"a", {}}, {"a", {}}}, ""},
        {"CR LF line ends", "c\r\nBT\r\nL1\r\nend_contingency\r\nd\r\n",
         {{"c", Steps{{BT, "L1", 0}}}, {"d", {}}},
         ""},
    };
    // Each row runs twice, with and without a log stream, and both runs must give the same list.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ReaderCase& c = cases[i];
        SCOPED_TRACE(c.what);
        // The row index is passed to the temporary file together with the text.
        TempFile file(c.text, std::to_string(i));
        std::ostringstream log;
        // A fresh parser is used for each read, so no state carries over from the row before.
        const std::vector<Contingency> list = ContingencyFileParser().parse(file.path(), &log);
        expect_same(list, c.list);
        EXPECT_EQ(log.str(), c.log);
        // The log holds the messages of the unreadable steps, in file order.
        std::string messages;
        // Rebuilding the log from the UR steps, one space before and a newline after each name,
        // ties log and list together: every logged message must appear as a step and every UR step
        // must have been logged. For example, a step named "unknown contingency action: BX" gives
        // " unknown contingency action: BX\n".
        for (const Contingency& contingency : list)
            for (const ContingencyStep& step : contingency.steps)
                if (step.kind == UR) messages += " " + step.name + "\n";
        EXPECT_EQ(messages, c.log);
        // Without a stream the list is the same.
        expect_same(ContingencyFileParser().parse(file.path(), nullptr), c.list);
    }
}

// Under a host locale whose decimal mark is a comma, "-25.5 Mvar" must still read as -25.5, so the
// value conversion must not follow the global locale.
TEST(ContingencyReader, CompensationReadsTheDecimalPointUnderAHostLocale) {
    test_support::CommaLocale comma;
    // When the comma locale cannot be set on this host, the test is skipped, not passed.
    if (!comma.active()) GTEST_SKIP() << test_support::CommaLocale::skip_reason();
    TempFile file("c\nHC\nB1\n-25.5 Mvar\n");
    const std::vector<Contingency> list = ContingencyFileParser().parse(file.path(), nullptr);
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list[0].steps.size(), 1u);
    EXPECT_EQ(list[0].steps[0].value, -25.5);
}

// A path that cannot be opened gives an empty list and, when a stream is given, one message naming
// the path; the null-stream read must not fail on the missing stream.
TEST(ContingencyReader, FileThatCannotBeOpened) {
    const std::string path = "/nonexistent/varnok/list.ctg";
    std::ostringstream log;
    EXPECT_TRUE(ContingencyFileParser().parse(path, &log).empty());
    EXPECT_EQ(log.str(), " Cannot open contingency file: /nonexistent/varnok/list.ctg\n");
    EXPECT_TRUE(ContingencyFileParser().parse(path, nullptr).empty());
}

// A read that fails (here at once: /proc/self/mem opens, but nothing is mapped at offset 0) is
// told apart from the end of the file.
TEST(ContingencyReader, ReadErrorIsToldApartFromTheEndOfTheFile) {
    const std::string mem = "/proc/self/mem";
    {
        // The probe checks that this host behaves as the test needs: the file opens, the first
        // getline fails, and badbit is set. Otherwise the test is skipped.
        std::ifstream in(mem);
        std::string line;
        if (!in.is_open() || std::getline(in, line) || !in.bad())
            GTEST_SKIP() << mem << " does not open and fail to read here";
    }
    std::ostringstream log;
    bool failed = false;
    // The third argument reports a failed read; unlike an unopenable file, a read error writes
    // nothing to the log and gives an empty list.
    EXPECT_TRUE(ContingencyFileParser().parse(mem, &log, &failed).empty());
    EXPECT_TRUE(failed);
    EXPECT_EQ(log.str(), "");
    EXPECT_TRUE(ContingencyFileParser().parse(mem, nullptr).empty());

    // The same log and flag are reused: a good file must set the flag back to false, not leave the
    // earlier true, and it adds nothing to the log.
    TempFile file("c\nBT\nL1\n");
    expect_same(ContingencyFileParser().parse(file.path(), &log, &failed),
                {{"c", Steps{{BT, "L1", 0}}}});
    EXPECT_FALSE(failed);
}

// Only spaces, tabs, CR and LF are removed from the ends; vertical tab, form feed and non-ASCII
// bytes stay, as do blanks inside the text.
TEST(ContingencyReader, TrimRemovesBlanksTabsAndLineEndsOnly) {
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim(" \t\r\n \r"), "");
    EXPECT_EQ(trim("\t a b \r\n"), "a b");
    EXPECT_EQ(trim("\v x \f"), "\v x \f");
    EXPECT_EQ(trim("\xc2\xa0x\xc2\xa0"), "\xc2\xa0x\xc2\xa0");
}

// Two buses joined by two branches (one open), the slack generator and a second unit, and two
// compensators (one out of service).
Network n1_network() {
    // Bus S is index 0 and bus A index 1; the slack bus is 0, so the unit on it is the one the N-1
    // list leaves out.
    Network net;
    add_plain_bus(net, "S", SLACK);
    add_plain_bus(net, "A", PV);
    net.slack_bus = 0;
    net.add_branch(reactance("L1", 0, 1, 0.1));
    Branch open = reactance("L2", 0, 1, 0.1);
    // Status 0 takes L2 out of service, so it gets no contingency.
    open.status = 0;
    net.add_branch(open);
    // L3 runs from bus 1 to bus 0; the reversed direction does not keep it out of the list.
    net.add_branch(reactance("L3", 1, 0, 0.2));
    add_unit(net, "GS", 0, GEN_VOLTAGE_CONTROL, 0.0, 1.0);
    add_unit(net, "GA", 1, GEN_VOLTAGE_CONTROL, 0.5, 1.0);
    Generator status2;
    status2.name = "G2";
    status2.bus = 1;
    // G2 has status 2, and the expected lists leave it out, so this status does not count as in
    // service for the N-1 list.
    status2.status = 2;
    net.add_generator(status2);
    SVC c1;
    c1.name = "C1";
    c1.bus = 1;
    net.add_svc(c1);
    SVC c2 = c1;
    c2.name = "C2";
    // C2 is copied from C1 and differs only in name and status 0, so status alone decides that it
    // is left out.
    c2.status = 0;
    net.add_svc(c2);
    return net;
}

// Each N-1 contingency must hold exactly one step with value 0. It is rendered as "name -> kind
// element" with the kind as a number, so "BR: L1 -> 0 L1" is the branch trip of L1.
std::vector<std::string> names(const std::vector<Contingency>& list) {
    std::vector<std::string> out;
    for (const Contingency& c : list) {
        EXPECT_EQ(c.steps.size(), 1u);
        EXPECT_EQ(c.steps[0].value, 0.0);
        out.push_back(c.name + " -> " + std::to_string(c.steps[0].kind) + " " + c.steps[0].name);
    }
    return out;
}

// The list holds branches, then generators, then compensators, each in network order. Names are
// prefixed BR:, GN: and SV:. Only in-service elements appear, and the generator on the slack bus
// never does.
TEST(N1List, KindsInOrderOnlyElementsInServiceNeverTheSlackGenerator) {
    const Network net = n1_network();
    const ContingencyAnalysis analysis;
    EXPECT_EQ(names(analysis.generate_n1(net, true, true, true)),
              (std::vector<std::string>{"BR: L1 -> 0 L1", "BR: L3 -> 0 L3", "GN: GA -> 1 GA",
                                        "SV: C1 -> 2 C1"}));
    // With only the middle flag set, only generator outages are made, so that flag selects
    // generators.
    EXPECT_EQ(names(analysis.generate_n1(net, false, true, false)),
              (std::vector<std::string>{"GN: GA -> 1 GA"}));
    EXPECT_TRUE(analysis.generate_n1(net, false, false, false).empty());
    // A default network has no elements, so every kind yields nothing.
    EXPECT_TRUE(analysis.generate_n1(Network{}, true, true, true).empty());

    // Without a slack bus no generator is left out.
    Network no_slack = n1_network();
    // With no slack bus (-1), GS is no longer left out and comes first, in network order, ahead of
    // GA.
    no_slack.slack_bus = -1;
    EXPECT_EQ(names(analysis.generate_n1(no_slack, false, true, false)),
              (std::vector<std::string>{"GN: GS -> 1 GS", "GN: GA -> 1 GA"}));
}

}  // namespace
}  // namespace varnok
