// What fsck.fat -n may say of a volume on which a save was cut short (the card pulled, the power
// cut, a block refused), shared by the tests that cut saves short on purpose.
#pragma once

#include <string>

namespace test_support {

// The lines of fsck.fat -n's output that are none of the accepted ones: the boilerplate, and the
// partial file's own traces: its clusters lost (its chain is in the FAT, its entry never got
// it), the free count FSInfo keeps not yet brought up to date, the FAT copies differing (where
// they differ a test checks apart). Nothing else: in particular no entry whose size and chain
// disagree, no cross-linked or damaged file, no bad directory. Empty when all are accepted and the
// output ends in fsck.fat's summary, so that a check that never ran is no pass.
std::string UnacceptedFsck(const std::string &output);

// The same for a volume no fault touched: only the boilerplate.
std::string UnexpectedFsck(const std::string &output);

} // namespace test_support
