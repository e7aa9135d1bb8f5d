/*
 * Runs the cases in turn with a non-fatal expectation, so that a failed case, named by the scoped
 * trace, does not keep the later ones from running.
 */
#include "tests/support/misuse.h"

#include <gtest/gtest.h>

namespace test_support {

void ExpectEachRecorded(const std::vector<Misuse> &cases, const std::function<sim::ModelErrors(const Misuse &)> &run)
{
    for (const Misuse &c : cases) {
        SCOPED_TRACE(c.what);
        const sim::ModelErrors errors = run(c);
        EXPECT_TRUE(errors.contains(c.error)) << "expected an error containing \"" << c.error << "\", got "
                                              << (errors.empty() ? std::string("none") : "\n" + errors.lines("  "));
    }
}

} // namespace test_support
