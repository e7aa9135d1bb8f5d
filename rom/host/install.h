// Puts our ROM library's operations into the PC's ROM tables (platform::HostRomTableSet).
#pragma once

namespace rom {

void install();

} // namespace rom
