// Files written for the user (screenshots, statistics), written so that a failure never costs
// the user anything: what was at the path before stays as it was until the new file is
// complete, and nothing is ever removed that the writer did not make itself.
#pragma once

#include <string>
#include <string_view>

namespace imageio {

// Writes `data` to `path`.
//
// - Nothing at the path yet, or a regular file: the data goes into a new file beside it
//   (".NAME.XXXXXX" in the same directory), which is renamed onto the path once it is written
//   and synced. A file replaced keeps its permission bits; a new one gets those the umask
//   allows. On failure only that temporary file is removed.
// - A symbolic link to a regular file: written through, the link stays and its target is
//   replaced as above. A link that leads nowhere is replaced by the file.
// - Anything else already there (a device such as /dev/null or /dev/full, a pipe): written into
//   as it is, never replaced, truncated or removed. A directory is refused.
//
// False with `error` set to the reason (the system's, for example "No space left on device");
// the caller names the file.
bool write_file(const std::string &path, std::string_view data, std::string &error);

} // namespace imageio
