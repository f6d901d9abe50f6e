# cmake -P driver: type-checks FILES (separated by "|") with TSC in strict mode. It passes when
# tsc does, or, with EXPECT_FAILURE set, when tsc fails with output matching that expression.
string(REPLACE "|" ";" files "${FILES}")
execute_process(
    COMMAND "${TSC}" --noEmit --strict --target es2017 --lib es2017,dom ${files}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT EXPECT_FAILURE)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "tsc failed (${result}):\n${output}")
    endif()
    return()
endif()
if(result EQUAL 0)
    message(FATAL_ERROR "tsc passed where it must fail with: ${EXPECT_FAILURE}")
endif()
if(NOT output MATCHES "${EXPECT_FAILURE}")
    message(FATAL_ERROR "tsc failed otherwise than with ${EXPECT_FAILURE}:\n${output}")
endif()
message(STATUS "tsc failed as it must:\n${output}")
