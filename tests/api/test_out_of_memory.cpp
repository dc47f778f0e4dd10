// Memory that runs out at any one allocation, wherever it is made (the library, KLU, the C++
// and C libraries): a solve and a contingency run either fail with -1 and "std::bad_alloc" or
// give the results of a run that had all its memory; never a singular Jacobian or a
// "divergence !" that was only a want of memory, never the end of the host's process; and the
// handle works again afterwards. Reading and writing files, a failure inside the C library (the
// stream it sets up for a file) is a memory failure too, not the file's, and a text of the
// library (a run's report, the bus table) is whole or not given at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "context_handle.h"
#include "failing_allocation.h"
#include "varnok_api.h"

namespace {

using Handle = api_test::ContextHandle;

constexpr const char* kSkipped =
    "allocations cannot be made to fail here (needs glibc, no AddressSanitizer)";

std::string data_path(const std::string& name) {
    return std::string(VARNOK_TEST_DATA_DIR) + "/" + name;
}

// Runs `operation` with the calling thread's allocation `nth` from now on made to fail; true
// when the operation made that allocation.
bool fails_allocation(long nth, const std::function<void()>& operation) {
    varnok_test_fail_allocation(nth);
    operation();
    return varnok_test_allocation_failed() != 0;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<double> voltages(const Handle& h) {
    const int n = varnok_get_bus_count(h.ctx);
    std::vector<double> v(2 * static_cast<std::size_t>(n));
    varnok_copy_bus_voltages(h.ctx, v.data(), v.data() + n, n);
    return v;
}

// The first solve of a handle on a thread that has never solved: the thread's own memory for
// the factorisation is set up inside it.
int solve_on_a_new_thread(const Handle& h, long failing, bool& failed) {
    int status = 0;
    std::thread([&] {
        varnok_test_fail_allocation(failing);
        status = varnok_solve(h.ctx);
        failed = varnok_test_allocation_failed() != 0;
    }).join();
    return status;
}

TEST(OutOfMemory, EveryAllocationOfAFirstSolveOnANewThread) {
    if (!varnok_test_can_fail_allocations()) GTEST_SKIP() << kSkipped;
    const std::string network = data_path("cases/case14.txt");
    std::vector<double> expected;
    {
        Handle h;
        ASSERT_EQ(varnok_load_file(h.ctx, network.c_str()), VARNOK_OK);
        bool failed = false;
        ASSERT_EQ(solve_on_a_new_thread(h, 0, failed), VARNOK_OK);
        expected = voltages(h);
    }

    long failing = 1;
    for (;; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing) + " fails");
        Handle h;
        ASSERT_EQ(varnok_load_file(h.ctx, network.c_str()), VARNOK_OK);
        bool failed = false;
        const int status = solve_on_a_new_thread(h, failing, failed);
        if (!failed) {  // the solve made fewer allocations: all of them have failed in turn
            EXPECT_EQ(status, VARNOK_OK);
            EXPECT_EQ(voltages(h), expected);
            break;
        }
        if (status == VARNOK_ERR_FAILED) {
            EXPECT_EQ(h.error(), "std::bad_alloc");
            // nothing lost: the loaded state solves as before
            ASSERT_EQ(varnok_reset(h.ctx), VARNOK_OK);
            ASSERT_EQ(solve_on_a_new_thread(h, 0, failed), VARNOK_OK);
        } else {
            ASSERT_EQ(status, VARNOK_OK) << "solver status " << varnok_get_solver_status(h.ctx);
        }
        EXPECT_EQ(voltages(h), expected);
    }
    EXPECT_GT(failing, 50);  // the sweep went through the solve, KLU's allocations among them
}

// Everything a contingency run leaves for its getters.
struct Verdict {
    int converged = -1, accepted = -1;
    double min_voltage = 0, max_voltage = 0, max_loading = 0;
    std::vector<std::string> violations;
    bool operator==(const Verdict& o) const {
        return converged == o.converged && accepted == o.accepted &&
               min_voltage == o.min_voltage && max_voltage == o.max_voltage &&
               max_loading == o.max_loading && violations == o.violations;
    }
    friend void PrintTo(const Verdict& v, std::ostream* out) {
        *out << "converged " << v.converged << " accepted " << v.accepted << " voltages "
             << v.min_voltage << ".." << v.max_voltage << " loading " << v.max_loading;
        for (const std::string& text : v.violations) *out << " | " << text;
    }
};

std::vector<Verdict> verdicts(const Handle& h) {
    std::vector<Verdict> all;
    for (int i = 0; i < varnok_get_contingency_count(h.ctx); ++i) {
        Verdict v;
        varnok_get_contingency_result(h.ctx, i, &v.converged, &v.accepted, &v.min_voltage,
                                      &v.max_voltage, &v.max_loading);
        for (int k = 0; k < varnok_get_contingency_violation_count(h.ctx, i); ++k) {
            char text[256];
            varnok_get_contingency_violation(h.ctx, i, k, text, sizeof text);
            v.violations.emplace_back(text);
        }
        all.push_back(v);
    }
    return all;
}

int run_n1(const Handle& h) {
    return varnok_run_contingencies_n1(h.ctx, 1, 1, 1, 0.95, 1.05, 80.0, 0.05);
}

TEST(OutOfMemory, EveryAllocationOfAContingencyRun) {
    if (!varnok_test_can_fail_allocations()) GTEST_SKIP() << kSkipped;
    const std::string network = data_path("contingency/network.txt");
    Handle reference;
    ASSERT_EQ(varnok_load_file(reference.ctx, network.c_str()), VARNOK_OK);
    ASSERT_EQ(varnok_solve(reference.ctx), VARNOK_OK);
    const int count = run_n1(reference);
    ASSERT_GT(count, 3);
    const std::vector<Verdict> expected = verdicts(reference);

    long failing = 1;
    for (;; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing) + " fails");
        Handle h;
        ASSERT_EQ(varnok_load_file(h.ctx, network.c_str()), VARNOK_OK);
        ASSERT_EQ(varnok_solve(h.ctx), VARNOK_OK);
        const std::vector<double> base = voltages(h);
        varnok_test_fail_allocation(failing);
        const int status = run_n1(h);
        if (!varnok_test_allocation_failed()) {
            EXPECT_EQ(status, count);
            EXPECT_EQ(verdicts(h), expected);
            break;
        }
        if (status == VARNOK_ERR_FAILED) {
            EXPECT_EQ(h.error(), "std::bad_alloc");
            EXPECT_EQ(voltages(h), base);  // the solved state put back
            ASSERT_EQ(run_n1(h), count);
        } else {
            ASSERT_EQ(status, count);
        }
        EXPECT_EQ(verdicts(h), expected);
    }
    EXPECT_GT(failing, 100);
}

int run_file(const Handle& h, const std::string& path) {
    return varnok_run_contingencies_file(h.ctx, path.c_str(), 0.95, 1.05, 80.0, 0.05);
}

// The file's run reports unknown names and actions: a report longer than a string holds
// without memory of its own. A failed run keeps the results of the run before it.
TEST(OutOfMemory, EveryAllocationOfAContingencyFileRun) {
    if (!varnok_test_can_fail_allocations()) GTEST_SKIP() << kSkipped;
    const std::string network = data_path("contingency/network.txt");
    const std::string file = data_path("contingency/list.ctg");
    Handle reference;
    ASSERT_EQ(varnok_load_file(reference.ctx, network.c_str()), VARNOK_OK);
    ASSERT_EQ(varnok_solve(reference.ctx), VARNOK_OK);
    const int count = run_file(reference, file);
    ASSERT_EQ(count, 4);
    const std::vector<Verdict> expected = verdicts(reference);
    const std::string report = reference.error();
    ASSERT_GT(report.size(), 100u);

    long failing = 1;
    for (;; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing) + " fails");
        Handle h;
        ASSERT_EQ(varnok_load_file(h.ctx, network.c_str()), VARNOK_OK);
        ASSERT_EQ(varnok_solve(h.ctx), VARNOK_OK);
        ASSERT_GT(run_n1(h), count);
        const std::vector<Verdict> held = verdicts(h);
        const std::vector<double> base = voltages(h);
        int status = 0;
        const bool failed = fails_allocation(failing, [&] { status = run_file(h, file); });
        if (status == VARNOK_ERR_FAILED) {
            EXPECT_TRUE(failed);
            EXPECT_EQ(h.error(), "std::bad_alloc");
            EXPECT_EQ(verdicts(h), held);
            EXPECT_EQ(voltages(h), base);
        } else {
            ASSERT_EQ(status, count) << h.error();
            EXPECT_EQ(h.error(), report);
            EXPECT_EQ(verdicts(h), expected);
        }
        if (!failed) break;
    }
    EXPECT_GT(failing, 100);
}

TEST(OutOfMemory, EveryAllocationOfALoad) {
    if (!varnok_test_can_fail_allocations()) GTEST_SKIP() << kSkipped;
    const std::string network = data_path("contingency/network.txt");
    std::string expected;
    {
        Handle h;
        ASSERT_EQ(varnok_load_file(h.ctx, network.c_str()), VARNOK_OK);
        expected = varnok_get_output_text(h.ctx);
    }

    long failing = 1;
    for (;; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing) + " fails");
        Handle h;
        int status = 0;
        const bool failed =
            fails_allocation(failing, [&] { status = varnok_load_file(h.ctx, network.c_str()); });
        if (status == VARNOK_ERR_PARSE) {
            EXPECT_TRUE(failed);
            EXPECT_EQ(h.error(), "std::bad_alloc");
            // the handle loads the file again
            ASSERT_EQ(varnok_load_file(h.ctx, network.c_str()), VARNOK_OK);
        } else {
            ASSERT_EQ(status, VARNOK_OK) << h.error();
        }
        EXPECT_EQ(varnok_get_output_text(h.ctx), expected);
        if (!failed) break;
    }
    EXPECT_GT(failing, 20);
}

// Each report either writes the file that it writes with all its memory or returns its status
// for a failure with "std::bad_alloc".
TEST(OutOfMemory, EveryAllocationOfAReport) {
    if (!varnok_test_can_fail_allocations()) GTEST_SKIP() << kSkipped;
    const std::string network = data_path("contingency/network.txt");
    const std::string dir = ::testing::TempDir();
    const std::string diagram_template = dir + "varnok_out_of_memory_template.svg";
    std::ofstream(diagram_template) << "<svg xmlns=\"http://www.w3.org/2000/svg\">\n"
                                       "<text x=\"10\" y=\"20\">%AS</text>\n"
                                       "<text x=\"10\" y=\"40\">%DLSA,A</text>\n</svg>\n";
    struct Report {
        const char* name;
        std::function<int(const Handle&, const std::string&)> write;
    };
    const Report reports[] = {
        {"dump", [](const Handle& h, const std::string& path) {
             return varnok_write_dump(h.ctx, path.c_str());
         }},
        {"voltrat", [](const Handle& h, const std::string& path) {
             return varnok_write_voltrat(h.ctx, path.c_str());
         }},
        {"matlab", [](const Handle& h, const std::string& path) {
             return varnok_write_matlab(h.ctx, path.c_str());
         }},
        {"diagram", [&](const Handle& h, const std::string& path) {
             return varnok_write_diagram(h.ctx, diagram_template.c_str(), path.c_str());
         }},
    };
    for (const Report& report : reports) {
        SCOPED_TRACE(report.name);
        const std::string path = dir + "varnok_out_of_memory_" + report.name + ".txt";
        std::string expected;
        {
            Handle h;
            ASSERT_EQ(varnok_load_file(h.ctx, network.c_str()), VARNOK_OK);
            ASSERT_EQ(varnok_solve(h.ctx), VARNOK_OK);
            ASSERT_EQ(report.write(h, path), VARNOK_OK);
            expected = read_text(path);
        }
        long failing = 1;
        for (;; ++failing) {
            SCOPED_TRACE("allocation " + std::to_string(failing) + " fails");
            Handle h;
            ASSERT_EQ(varnok_load_file(h.ctx, network.c_str()), VARNOK_OK);
            ASSERT_EQ(varnok_solve(h.ctx), VARNOK_OK);
            int status = 0;
            const bool failed = fails_allocation(failing, [&] { status = report.write(h, path); });
            if (status == VARNOK_ERR_IO) {
                EXPECT_TRUE(failed);
                EXPECT_EQ(h.error(), "std::bad_alloc");
            } else {
                ASSERT_EQ(status, VARNOK_OK) << h.error();
                EXPECT_EQ(read_text(path), expected);
            }
            if (!failed) break;
        }
        EXPECT_GT(failing, 3);
        std::remove(path.c_str());
    }
    std::remove(diagram_template.c_str());
}

// The table is whole, or empty with the reason in the last error.
TEST(OutOfMemory, EveryAllocationOfTheBusTable) {
    if (!varnok_test_can_fail_allocations()) GTEST_SKIP() << kSkipped;
    Handle h;
    ASSERT_EQ(varnok_load_file(h.ctx, data_path("contingency/network.txt").c_str()), VARNOK_OK);
    const std::string expected = varnok_get_output_text(h.ctx);
    ASSERT_GT(expected.size(), 100u);

    long failing = 1;
    for (;; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing) + " fails");
        varnok_clear_last_error(h.ctx);
        const char* text = nullptr;
        const bool failed =
            fails_allocation(failing, [&] { text = varnok_get_output_text(h.ctx); });
        const std::string table = text;
        if (table.empty()) {
            EXPECT_TRUE(failed);
            EXPECT_EQ(h.error(), "std::bad_alloc");
        } else {
            EXPECT_EQ(table, expected);
        }
        if (!failed) break;
    }
    EXPECT_GT(failing, 1);
}

// What applying the pending changes gives: its status and the state it leaves.
struct Applied {
    int status = 0;
    std::vector<double> state;  // voltages, unit outputs and statuses, branch statuses
    bool operator==(const Applied& o) const { return status == o.status && state == o.state; }
};

Applied applied_with(const Handle& h, int status) {
    Applied applied;
    applied.status = status;
    applied.state = voltages(h);
    const auto add = [&](const auto& values) {
        applied.state.insert(applied.state.end(), values.begin(), values.end());
    };
    const int units = varnok_get_generator_count(h.ctx);
    std::vector<double> p(units), q(units);
    std::vector<int> on(units);
    varnok_copy_generator_outputs(h.ctx, p.data(), q.data(), on.data(), units);
    add(p), add(q), add(on);
    const int branches = varnok_get_branch_count(h.ctx);
    std::vector<int> closed(branches);
    varnok_copy_branch_status(h.ctx, closed.data(), branches);
    add(closed);
    const int svcs = varnok_get_svc_count(h.ctx);
    std::vector<double> svc_q(svcs);
    std::vector<int> svc_on(svcs);
    varnok_copy_svc_outputs(h.ctx, svc_q.data(), svc_on.data(), svcs);
    add(svc_q), add(svc_on);
    return applied;
}

Applied apply(const Handle& h) { return applied_with(h, varnok_apply_changes(h.ctx)); }

// A change either is made whole, its warning whole in the last error, or fails with -1 and
// "std::bad_alloc" having changed nothing: applying afterwards gives what it gives without it.
TEST(OutOfMemory, EveryAllocationOfAChange) {
    if (!varnok_test_can_fail_allocations()) GTEST_SKIP() << kSkipped;
    const std::string network = data_path("modify/grid.txt");
    using Call = int (*)(VarnokContext*);
    struct Change {
        const char* name;
        Call make;
        Call before = nullptr;  // an earlier change that it needs
    };
    const Change changes[] = {
        {"trip branch", [](VarnokContext* c) { return varnok_trip_branch(c, "L_SA"); }},
        {"connect branch", [](VarnokContext* c) { return varnok_connect_branch(c, "L_SA"); },
         [](VarnokContext* c) { return varnok_trip_branch(c, "L_SA"); }},
        {"trip generator", [](VarnokContext* c) { return varnok_trip_generator(c, "GA"); }},
        {"connect generator", [](VarnokContext* c) { return varnok_connect_generator(c, "GD"); }},
        {"trip SVC", [](VarnokContext* c) { return varnok_trip_svc(c, "SV"); }},
        {"connect SVC", [](VarnokContext* c) { return varnok_connect_svc(c, "SV"); },
         [](VarnokContext* c) { return varnok_trip_svc(c, "SV"); }},
        {"generation cut at a limit",
         [](VarnokContext* c) { return varnok_change_generation(c, "GA", 100.0); }},
        {"zone generation beyond the reserve",
         [](VarnokContext* c) { return varnok_change_zone_generation(c, "ZG", 500.0); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const auto loaded = [&](Handle& h) {
            ASSERT_EQ(varnok_load_file(h.ctx, network.c_str()), VARNOK_OK);
            ASSERT_EQ(varnok_solve(h.ctx), VARNOK_OK);
            if (change.before) {
                ASSERT_EQ(change.before(h.ctx), VARNOK_OK);
            }
            varnok_clear_last_error(h.ctx);
        };
        Applied unchanged, expected;
        std::string warning;
        {
            Handle h;
            loaded(h);
            unchanged = apply(h);
        }
        {
            Handle h;
            loaded(h);
            ASSERT_EQ(change.make(h.ctx), VARNOK_OK);
            warning = h.error();
            expected = apply(h);
        }
        ASSERT_FALSE(expected == unchanged);
        long failing = 1;
        for (;; ++failing) {
            SCOPED_TRACE("allocation " + std::to_string(failing) + " fails");
            Handle h;
            loaded(h);
            int status = 0;
            const bool failed = fails_allocation(failing, [&] { status = change.make(h.ctx); });
            if (status == VARNOK_ERR_FAILED) {
                EXPECT_TRUE(failed);
                EXPECT_EQ(h.error(), "std::bad_alloc");
                EXPECT_EQ(apply(h), unchanged);
            } else {
                ASSERT_EQ(status, VARNOK_OK) << h.error();
                EXPECT_EQ(h.error(), warning);
                EXPECT_EQ(apply(h), expected);
            }
            if (!failed) break;
        }
        EXPECT_GT(failing, 2);  // the engine made, the message made
    }
}

// An apply that fails keeps the changes pending and the last solve result; one that does not
// leaves its message whole. A solve that runs out of memory in it counts as one that did not
// converge, its changes applied, as the engine says.
TEST(OutOfMemory, EveryAllocationOfAnApply) {
    if (!varnok_test_can_fail_allocations()) GTEST_SKIP() << kSkipped;
    const std::string network = data_path("modify/grid.txt");
    const auto changed = [&](Handle& h) {
        ASSERT_EQ(varnok_load_file(h.ctx, network.c_str()), VARNOK_OK);
        ASSERT_EQ(varnok_solve(h.ctx), VARNOK_OK);
        ASSERT_EQ(varnok_change_load(h.ctx, "B", 10.0, 0.0), VARNOK_OK);
        varnok_clear_last_error(h.ctx);
    };
    Applied expected;
    std::string message;
    {
        Handle h;
        changed(h);
        expected = apply(h);
        message = h.error();
    }
    ASSERT_EQ(expected.status, VARNOK_OK);
    ASSERT_GT(message.size(), 40u);

    long failing = 1;
    for (;; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing) + " fails");
        Handle h;
        changed(h);
        const int solved_iterations = varnok_get_iteration_count(h.ctx);
        int status = 0;
        const bool failed =
            fails_allocation(failing, [&] { status = varnok_apply_changes(h.ctx); });
        if (status == VARNOK_ERR_FAILED) {
            EXPECT_TRUE(failed);
            EXPECT_EQ(h.error(), "std::bad_alloc");
            EXPECT_EQ(varnok_get_convergence_status(h.ctx), VARNOK_OK);
            EXPECT_EQ(varnok_get_iteration_count(h.ctx), solved_iterations);
            varnok_clear_last_error(h.ctx);
            EXPECT_EQ(apply(h), expected);  // the change still pending
        } else if (status == VARNOK_NOT_CONVERGED) {
            EXPECT_TRUE(failed);
        } else {
            EXPECT_EQ(applied_with(h, status), expected);
        }
        EXPECT_EQ(h.error(), message);
        if (!failed) break;
    }
    EXPECT_GT(failing, 20);
}

}  // namespace
