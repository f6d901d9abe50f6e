# cmake -P driver: installs a Korvel build into a fresh prefix, checks the installed layout,
# then configures, builds and runs a consumer that sees nothing but that prefix.
cmake_minimum_required(VERSION 3.16)

foreach(required KORVEL_BUILD_DIR CONSUMER_SOURCE_DIR WORK_DIR CONSUMER_GENERATOR)
    if(NOT ${required})
        message(FATAL_ERROR "${required} is not set")
    endif()
endforeach()

# Runs a command and stops the test with its output when it fails.
function(run_step what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${what} failed (${result}):\n${output}")
    endif()
    message(STATUS "${what}: ok")
endfunction()

set(prefix "${WORK_DIR}/prefix")
set(consumer_build "${WORK_DIR}/build")
file(REMOVE_RECURSE "${WORK_DIR}")

set(config_args)
if(KORVEL_CONFIG)
    set(config_args --config "${KORVEL_CONFIG}")
endif()
run_step("install" "${CMAKE_COMMAND}" --install "${KORVEL_BUILD_DIR}" --prefix "${prefix}"
         ${config_args})

foreach(installed
        include/korvel/EventModule.h
        include/korvel/ShareEventModule.h
        include/korvel/WebEventDispatch.h
        include/korvel/WebEngineView.h
        include/korvel/korvel_export.h
        lib/libkorvel.so.1
        lib/cmake/Korvel/KorvelConfig.cmake
        lib/cmake/Korvel/KorvelConfigVersion.cmake
        lib/cmake/Korvel/KorvelTargets.cmake
        share/korvel/korvel.js
        share/korvel/korvel.d.ts)
    if(NOT EXISTS "${prefix}/${installed}")
        message(FATAL_ERROR "the install lacks ${installed}")
    endif()
endforeach()
# private headers stay in the source tree
file(GLOB_RECURSE installed_headers RELATIVE "${prefix}" "${prefix}/*.h")
foreach(header ${installed_headers})
    if(NOT header MATCHES "^include/korvel/[A-Za-z_]+\\.h$")
        message(FATAL_ERROR "unexpected header in the install: ${header}")
    endif()
    if(header MATCHES "envelope")
        message(FATAL_ERROR "a private header is installed: ${header}")
    endif()
endforeach()

find_program(READELF readelf REQUIRED)
execute_process(COMMAND "${READELF}" -d "${prefix}/lib/libkorvel.so.1" OUTPUT_VARIABLE dynamic)
if(NOT dynamic MATCHES "Library soname: \\[libkorvel\\.so\\.1\\]")
    message(FATAL_ERROR "libkorvel.so.1 does not carry the soname libkorvel.so.1:\n${dynamic}")
endif()

set(consumer_args -G "${CONSUMER_GENERATOR}" "-DCMAKE_PREFIX_PATH=${prefix}"
                  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
if(CONSUMER_CXX_COMPILER)
    list(APPEND consumer_args "-DCMAKE_CXX_COMPILER=${CONSUMER_CXX_COMPILER}")
endif()
if(CONSUMER_CXX_FLAGS)
    list(APPEND consumer_args "-DCMAKE_CXX_FLAGS=${CONSUMER_CXX_FLAGS}"
                              "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_CXX_FLAGS}")
endif()
run_step("configure the consumer" "${CMAKE_COMMAND}" -S "${CONSUMER_SOURCE_DIR}"
         -B "${consumer_build}" ${consumer_args})
file(STRINGS "${consumer_build}/CMakeCache.txt" found_korvel REGEX "^Korvel_DIR:")
if(NOT found_korvel STREQUAL "Korvel_DIR:PATH=${prefix}/lib/cmake/Korvel")
    message(FATAL_ERROR "the consumer found another Korvel: ${found_korvel}")
endif()
run_step("build the consumer" "${CMAKE_COMMAND}" --build "${consumer_build}")
run_step("run the consumer" "${consumer_build}/korvel_consumer")
run_step("reach the page-side client" "${consumer_build}/korvel_widget_host" --check-client)
