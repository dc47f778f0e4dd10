// Handles and the threads that use them: a handle that outlives the thread that solved it, a
// handle destroyed on another thread, threads that end after a solve or an N-1 study. Each
// thread keeps the memory of its factorisations for its next one and frees it when it ends;
// none of this may change a result, lose memory or touch memory that is gone (the sanitizer
// builds run these tests too, ThreadSanitizer among them).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "varnok_api.h"

namespace {

std::string case_path(const char* name) {
    return std::string(VARNOK_CASES_DIR) + "/" + name + ".txt";
}

// What a host reads of a solve and of an N-1 study, compared bit for bit.
struct Results {
    std::vector<double> voltages;  // magnitudes, then angles
    std::vector<int> accepted;     // of each contingency
    std::vector<double> min_voltages;

    bool operator==(const Results& o) const {
        return accepted == o.accepted && same_bits(voltages, o.voltages) &&
               same_bits(min_voltages, o.min_voltages);
    }
    static bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
        return a.size() == b.size() &&
               (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
    }
};

std::vector<double> voltages(VarnokContext* ctx) {
    const int n = varnok_get_bus_count(ctx);
    std::vector<double> v(2 * static_cast<std::size_t>(n));
    if (varnok_copy_bus_voltages(ctx, v.data(), v.data() + n, n) != VARNOK_OK) v.clear();
    return v;
}

// A handle with case118 loaded.
VarnokContext* loaded() {
    VarnokContext* ctx = varnok_create();
    EXPECT_EQ(varnok_load_file(ctx, case_path("case118").c_str()), VARNOK_OK);
    return ctx;
}

Results solve(VarnokContext* ctx) {
    EXPECT_EQ(varnok_solve(ctx), VARNOK_OK);
    return Results{voltages(ctx), {}, {}};
}

// The solve, then the N-1 of every branch and generator from it.
Results solve_and_study(VarnokContext* ctx) {
    Results r = solve(ctx);
    const int n = varnok_run_contingencies_n1(ctx, 1, 1, 1, 0.95, 1.05, 100.0, 0.05);
    EXPECT_GT(n, 0);
    for (int i = 0; i < n; ++i) {
        int converged = 0, accepted = 0;
        double vmin = 0, vmax = 0, loading = 0;
        EXPECT_EQ(varnok_get_contingency_result(ctx, i, &converged, &accepted, &vmin, &vmax,
                                                &loading),
                  VARNOK_OK);
        r.accepted.push_back(accepted);
        r.min_voltages.push_back(vmin);
    }
    return r;
}

Results reference() {
    VarnokContext* ctx = loaded();
    const Results r = solve_and_study(ctx);
    varnok_destroy(ctx);
    return r;
}

TEST(Threads, AHandleOutlivesTheThreadThatSolvedIt) {
    const Results expected = reference();
    VarnokContext* ctx = loaded();
    Results there;
    std::thread([&] { there = solve_and_study(ctx); }).join();
    EXPECT_TRUE(there == expected);
    // its factorisation, made with the memory of the thread that ended, is given back here
    ASSERT_EQ(varnok_reset(ctx), VARNOK_OK);
    EXPECT_TRUE(solve_and_study(ctx) == expected);
    varnok_destroy(ctx);
}

TEST(Threads, AHandleDestroyedOnAnotherThreadWhileItsOwnGoesOn) {
    const Results expected = reference();
    std::thread([&] {
        VarnokContext* first = loaded();
        EXPECT_TRUE(solve_and_study(first) == expected);
        std::thread([first] { varnok_destroy(first); }).join();
        VarnokContext* second = loaded();
        EXPECT_TRUE(solve_and_study(second) == expected);
        varnok_destroy(second);
    }).join();
}

TEST(Threads, ThreadsThatEndAfterASolveOrAStudy) {
    const Results expected = reference();
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        Results solved, studied;
        std::thread([&] {
            VarnokContext* ctx = loaded();
            solved = solve(ctx);
            varnok_destroy(ctx);
        }).join();
        std::thread([&] {
            VarnokContext* ctx = loaded();
            studied = solve_and_study(ctx);
            varnok_destroy(ctx);
        }).join();
        EXPECT_TRUE(Results::same_bits(solved.voltages, expected.voltages));
        EXPECT_TRUE(studied == expected);
    }
}

}  // namespace
