# Helpers shared by every folder's CMakeLists.txt.
#
# Firmware code (app, drivers, periph, graphics, storage, utils) is compiled the same way for
# both builds: freestanding C++20 without exceptions, RTTI or thread-safe statics. The only
# difference between the builds is which platform binding its headers see:
#   board: platform/board, plain volatile accesses and the instructions themselves;
#   host:  platform/host, proxies that call the board simulator.

# -Werror=unused-result: on the PC a register access is a [[nodiscard]] proxy that reads only
# when its value is used (platform/host/platform_binding.h), so a bare `HWREG(addr);`, a read on
# the board, must not build.
set(CAMERA_FIRMWARE_CXX_FLAGS
    -fno-exceptions -fno-rtti -ffreestanding -fno-threadsafe-statics -fno-common
    -Wall -Wextra -Wno-unused-parameter -Werror=unused-result)

if(CMAKE_CROSSCOMPILING)
  set(CAMERA_BINDING_DIR ${CMAKE_SOURCE_DIR}/platform/board)
  # -g: the debugger's view of the board image (camsim --gdb); it lives in sections that are
  # not loaded, so the flash image (camera.bin) is the same with it.
  list(APPEND CAMERA_FIRMWARE_CXX_FLAGS -ffunction-sections -fdata-sections -g)
else()
  set(CAMERA_BINDING_DIR ${CMAKE_SOURCE_DIR}/platform/host)
endif()

# camera_firmware_library(<name> SOURCES <files...> [DEPS <libs...>])
# A static library of firmware code. Unit tests link single ones against fakes.
function(camera_firmware_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "camera_firmware_library(${name}): no SOURCES")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${CAMERA_FIRMWARE_CXX_FLAGS})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CAMERA_BINDING_DIR})
  if(NOT CMAKE_CROSSCOMPILING)
    # On the PC the firmware's entry point must not collide with the program that hosts it.
    target_compile_definitions(${name} PRIVATE main=FirmwareMain)
    # Its statics, the board's RAM, gathered into sections of their own, so that a power cycle
    # can put them back as they were before the firmware first ran (the linker's __start_ and
    # __stop_ symbols bound them; sim/pc/pc_processor.h). The sections the compiler uses for
    # writable data in position-independent code are all of them.
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --rename-section .data=camera_fw_data --rename-section .data.rel=camera_fw_data
              --rename-section .data.rel.local=camera_fw_data --rename-section .bss=camera_fw_bss
              $<TARGET_FILE:${name}>
      VERBATIM)
  endif()
  target_link_libraries(${name} PUBLIC camera_platform ${ARG_DEPS})
endfunction()

# camera_host_library(<name> SOURCES <files...> [DEPS <libs...>])
# Ordinary C++20 for the simulator and tools (PC build only).
function(camera_host_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# camera_arm_plain_test_needs(<targets...>)
# What the tests labelled arm or plain need built: the target tests_arm_plain (the top-level
# CMakeLists.txt) builds these alone, for CI's plain build, which runs only those tests
# (scripts/test.sh --asan).
function(camera_arm_plain_test_needs)
  set_property(GLOBAL APPEND PROPERTY CAMERA_ARM_PLAIN_TEST_NEEDS ${ARGN})
endfunction()

# camera_gtest(<name> SOURCES <files...> [DEPS <libs...>] [LABEL <label>])
# A GoogleTest executable; every case runs in its own process, so firmware statics are fresh.
# Its cases carry the label pc, or LABEL: arm for a test that runs the board image itself, which
# CI's sanitizer run leaves out (scripts/test.sh).
function(camera_gtest name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL pc)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -Wall -Wextra)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CAMERA_BINDING_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_options(${name} PRIVATE ${CAMERA_TEST_CODE_OPTIONS})
  if(TARGET camera_gtest_pch)
    target_precompile_headers(${name} REUSE_FROM camera_gtest_pch)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "CAMERA_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
                                  ENVIRONMENT_MODIFICATION "CAMERA_ARM_DIR=unset:" LABELS ${ARG_LABEL})
  if(ARG_LABEL STREQUAL "arm")
    camera_arm_plain_test_needs(${name})
  endif()
endfunction()

# The board build the Arm processor's tests run: camera.elf and rom.elf.
set(CAMERA_ARM_DIR ${CMAKE_SOURCE_DIR}/build/arm CACHE PATH "the board build whose images the Arm-processor tests run")

# camera_scenario_gtest(<name> SOURCES <files...> [DEPS <libs...>])
# A test of the whole firmware: every case runs on the PC processor (label pc) and again, as
# arm:<case>, on the Arm processor executing the board build's camera.elf (label arm). A case
# that can only run on the PC skips itself there (PC_PROCESSOR_ONLY, tests/support/processor.h).
function(camera_scenario_gtest name)
  camera_gtest(${name} ${ARGN})
  camera_arm_plain_test_needs(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "arm:"
                       PROPERTIES ENVIRONMENT "CAMERA_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
                                  ENVIRONMENT_MODIFICATION "CAMERA_ARM_DIR=set:${CAMERA_ARM_DIR}" LABELS arm)
endfunction()

# camera_scenario_test(<name> COMMAND <command...>)
# A test of the whole firmware that is a command (camsim run by a CMake script, say): registered
# as <name> (label pc) and again as arm:<name> (label arm) with CAMERA_ARM_DIR set, from which
# the command picks the Arm processor (camsim --elf).
function(camera_scenario_test name)
  cmake_parse_arguments(ARG "" "" "COMMAND" ${ARGN})
  add_test(NAME ${name} COMMAND ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "CAMERA_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
                       ENVIRONMENT_MODIFICATION "CAMERA_ARM_DIR=unset:" LABELS pc)
  add_test(NAME arm:${name} COMMAND ${ARG_COMMAND})
  set_tests_properties(arm:${name} PROPERTIES ENVIRONMENT "CAMERA_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
                       ENVIRONMENT_MODIFICATION "CAMERA_ARM_DIR=set:${CAMERA_ARM_DIR}" LABELS arm)
  camera_arm_plain_test_needs(camsim)
endfunction()
