# Runs camsim --headless --sd none --script SCRIPT; checks its exit code against EXIT and that its
# output (both streams) contains EXPECT. No card: these runs must not share the user's default
# card image (camsim locks it, and tests run in parallel). With CAMERA_ARM_DIR set in the
# environment, camsim runs that board build's camera.elf on the Arm processor.
set(processor)
if(NOT "$ENV{CAMERA_ARM_DIR}" STREQUAL "")
  set(processor --elf $ENV{CAMERA_ARM_DIR}/camera.elf)
endif()
execute_process(COMMAND ${CAMSIM} ${processor} --headless --sd none --script ${SCRIPT}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL EXIT)
  message(FATAL_ERROR "camsim exited with ${code}, not ${EXIT}:\n${out}${err}")
endif()
string(FIND "${out}${err}" "${EXPECT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "camsim's output lacks '${EXPECT}':\n${out}${err}")
endif()
