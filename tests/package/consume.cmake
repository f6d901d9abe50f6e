# cmake -P driver: installs Korvel builds into one fresh prefix, checks the installed layout of
# each, then builds and runs consumers that see nothing but that prefix: one with CMake's
# package, one with pkg-config, and, with KIT_CONSUMER_SOURCE_DIR, a host's test built with the
# package's test kit, which runs on the X server of DISPLAY, and, with PAGE_CONSUMER_SOURCE_DIR,
# a host whose page korvel_add_page builds in. With KORVEL_OTHER_BUILD_DIR set,
# the other Qt's build is installed into the same prefix first and must share no file with this
# one, and the host's test is left to the test of each build alone.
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
file(REMOVE_RECURSE "${WORK_DIR}")

set(config_args)
if(KORVEL_CONFIG)
    set(config_args --config "${KORVEL_CONFIG}")
endif()

# Installs a build into the prefix; sets <variable> to the files it installed.
function(install_build build variable)
    run_step("install ${build}" "${CMAKE_COMMAND}" --install "${build}" --prefix "${prefix}"
             ${config_args})
    file(STRINGS "${build}/install_manifest.txt" installed)
    set(${variable} ${installed} PARENT_SCOPE)
endfunction()

# Checks what a build with the given names put into the prefix.
function(check_layout base package)
    foreach(installed
            include/${base}/ByteStream.h
            include/${base}/EventModule.h
            include/${base}/PendingReply.h
            include/${base}/ShareEventModule.h
            include/${base}/WindowModule.h
            include/${base}/DialogModule.h
            include/${base}/DesktopModule.h
            include/${base}/WebEventDispatch.h
            include/${base}/WebEngineView.h
            include/${base}/JsonPointer.h
            include/${base}/TypedFields.h
            include/${base}/TypedCodecs.h
            include/${base}/TypedModule.h
            include/${base}/TypedStreams.h
            include/${base}/TypeScriptWriter.h
            include/${base}/korvel_export.h
            include/${base}/KorvelTest.h
            include/${base}/korvel_test_export.h
            lib/lib${base}.so.1
            lib/lib${base}-test.so.1
            lib/pkgconfig/${base}.pc
            lib/cmake/${package}/${package}Config.cmake
            lib/cmake/${package}/${package}ConfigVersion.cmake
            lib/cmake/${package}/KorvelTargets.cmake
            lib/cmake/${package}/KorvelTypeScript.cmake
            lib/cmake/${package}/KorvelPage.cmake
            lib/cmake/${package}/KorvelTestTargets.cmake
            share/${base}/korvel.js
            share/${base}/korvel.d.ts)
        if(NOT EXISTS "${prefix}/${installed}")
            message(FATAL_ERROR "the install lacks ${installed}")
        endif()
    endforeach()
    find_program(READELF readelf REQUIRED)
    execute_process(COMMAND "${READELF}" -d "${prefix}/lib/lib${base}.so.1"
                    OUTPUT_VARIABLE dynamic)
    string(REPLACE "." "\\." soname "lib${base}.so.1")
    if(NOT dynamic MATCHES "Library soname: \\[${soname}\\]")
        message(FATAL_ERROR "lib${base}.so.1 does not carry the soname lib${base}.so.1:\n${dynamic}")
    endif()
endfunction()

# Checks the declarations that the consumer's build wrote with korvel_typescript(); the
# consumer's build type-checks its page with them.
function(check_typescript declarations package)
    if(NOT EXISTS "${declarations}")
        message(FATAL_ERROR "the ${package} consumer's build wrote no ${declarations}")
    endif()
    file(READ "${declarations}" text)
    if(NOT text MATCHES "\"typed-greeter\": {" OR NOT text MATCHES "interface Greeting {")
        message(FATAL_ERROR "unexpected declarations in ${declarations}:\n${text}")
    endif()
endfunction()

# Configures the CMake consumer in <source> into <build> against the named package of the prefix,
# with the further cache settings of ARGN, checks that it found that one, and builds it.
function(configure_consumer what source build package)
    set(consumer_args -G "${CONSUMER_GENERATOR}" "-DCMAKE_PREFIX_PATH=${prefix}"
                      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF "-DKORVEL_PACKAGE=${package}" ${ARGN})
    if(CONSUMER_CXX_COMPILER)
        list(APPEND consumer_args "-DCMAKE_CXX_COMPILER=${CONSUMER_CXX_COMPILER}")
    endif()
    if(CONSUMER_CXX_FLAGS)
        list(APPEND consumer_args "-DCMAKE_CXX_FLAGS=${CONSUMER_CXX_FLAGS}"
                                  "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_CXX_FLAGS}")
    endif()
    run_step("configure the ${package} ${what}" "${CMAKE_COMMAND}" -S "${source}" -B "${build}"
             ${consumer_args})
    file(STRINGS "${build}/CMakeCache.txt" found REGEX "^${package}_DIR:")
    if(NOT found STREQUAL "${package}_DIR:PATH=${prefix}/lib/cmake/${package}")
        message(FATAL_ERROR "the ${what} found another ${package}: ${found}")
    endif()
    run_step("build the ${package} ${what}" "${CMAKE_COMMAND}" --build "${build}" --parallel 4)
endfunction()

# Builds and runs the CMake consumer against the named package of the prefix.
function(consume_with_cmake package)
    set(consumer_build "${WORK_DIR}/build-${package}")
    configure_consumer(consumer "${CONSUMER_SOURCE_DIR}" "${consumer_build}" ${package})
    run_step("run the ${package} consumer" "${consumer_build}/korvel_consumer")
    check_typescript("${consumer_build}/greeter.d.ts" ${package})
    run_step("reach the page-side client with ${package}"
             "${consumer_build}/korvel_widget_host" --check-client)
endfunction()

# Builds a host's test with the package's test kit (component Test) and runs it, with a web view
# on the X server of DISPLAY; without one it is only built.
function(consume_kit_with_cmake package)
    set(kit_build "${WORK_DIR}/kit-${package}")
    configure_consumer("test kit consumer" "${KIT_CONSUMER_SOURCE_DIR}" "${kit_build}" ${package})
    if("$ENV{DISPLAY}" STREQUAL "")
        message(STATUS "run the ${package} test kit consumer: not run, no X server in DISPLAY")
        return()
    endif()
    run_step("run the ${package} test kit consumer"
             "${CMAKE_COMMAND}" -E env --unset=QT_QPA_PLATFORM "${kit_build}/tst_greeter_window")
endfunction()

# Copies the page consumer's page folder to <folder> and writes into it what the package test
# changes: the stamp, and an asset of <asset_bytes> random bytes (a big one is never kept in the
# source tree).
function(copy_page folder asset_bytes)
    file(REMOVE_RECURSE "${folder}")
    file(COPY "${PAGE_CONSUMER_SOURCE_DIR}/page/" DESTINATION "${folder}")
    file(MAKE_DIRECTORY "${folder}/assets")
    execute_process(COMMAND head -c ${asset_bytes} /dev/urandom
                    OUTPUT_FILE "${folder}/assets/big.bin" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "writing ${asset_bytes} bytes to ${folder}/assets/big.bin failed")
    endif()
    file(WRITE "${folder}/scripts/stamp.txt" "first")
endfunction()

# Runs the page consumer's test of the build in <build> on the X server of DISPLAY.
function(run_page_test package build)
    if("$ENV{DISPLAY}" STREQUAL "")
        message(STATUS "run the ${package} page consumer: not run, no X server in DISPLAY")
        return()
    endif()
    run_step("run the ${package} page consumer's ${build}"
             "${CMAKE_COMMAND}" -E env --unset=QT_QPA_PLATFORM PAGE_STAMP=second
             "${build}/tst_page")
endfunction()

# Runs a step that must fail with output that matches <expected>.
function(run_failing_step what expected)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
    if(result EQUAL 0 OR NOT output MATCHES "${expected}")
        message(FATAL_ERROR "${what} did not fail with '${expected}' (${result}):\n${output}")
    endif()
    message(STATUS "${what}: failed as it must")
endfunction()

# Builds the page consumer, whose page folder (with a subfolder, TypeScript and a 100 MiB asset)
# korvel_add_page builds into its resources, for Release and for Debug with a development server,
# and runs each build's test. A changed file of the folder must rebuild the page; a folder
# without its entry must fail to configure, and one with a type error to build.
function(consume_page_with_cmake package)
    # a port for the development server that other runs on this machine are unlikely to take
    string(RANDOM LENGTH 4 ALPHABET 0123456789 port)
    set(dev_url "http://127.0.0.1:4${port}/index.html")
    # the big asset is the Release build's; the Debug build needs none to show its server
    foreach(config_and_bytes Release:104857600 Debug:1)
        string(REPLACE ":" ";" config_and_bytes "${config_and_bytes}")
        list(GET config_and_bytes 0 config)
        list(GET config_and_bytes 1 asset_bytes)
        set(page "${WORK_DIR}/page-${package}-${config}")
        set(build "${page}-build")
        copy_page("${page}" ${asset_bytes})
        configure_consumer("page consumer (${config})" "${PAGE_CONSUMER_SOURCE_DIR}" "${build}"
                           ${package} -DCMAKE_BUILD_TYPE=${config} "-DPAGE_FOLDER=${page}"
                           "-DDEV_URL=${dev_url}"
                           "-DKORVEL_TEST_SUPPORT_DIR=${KORVEL_TEST_SUPPORT_DIR}")
        file(WRITE "${page}/scripts/stamp.txt" "second")
        run_step("rebuild the ${package} page consumer (${config}) with a changed file"
                 "${CMAKE_COMMAND}" --build "${build}" --parallel 4)
        run_page_test(${package} "${build}")
        file(REMOVE_RECURSE "${page}" "${build}")
    endforeach()

    set(consumer_args -G "${CONSUMER_GENERATOR}" "-DCMAKE_PREFIX_PATH=${prefix}"
                      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF "-DKORVEL_PACKAGE=${package}"
                      "-DKORVEL_TEST_SUPPORT_DIR=${KORVEL_TEST_SUPPORT_DIR}")
    set(bad "${WORK_DIR}/page-${package}-without-entry")
    copy_page("${bad}" 1)
    file(REMOVE "${bad}/index.html")
    run_failing_step("configure the ${package} page consumer without index.html"
                     "page folder[ \n]+${bad}[ \n]+has no index.html"
                     "${CMAKE_COMMAND}" -S "${PAGE_CONSUMER_SOURCE_DIR}" -B "${bad}-build"
                     ${consumer_args} "-DPAGE_FOLDER=${bad}")

    set(bad "${WORK_DIR}/page-${package}-type-error")
    copy_page("${bad}" 1)
    file(APPEND "${bad}/scripts/greet.ts" "const count: number = 'one';\n")
    run_step("configure the ${package} page consumer with a type error" "${CMAKE_COMMAND}"
             -S "${PAGE_CONSUMER_SOURCE_DIR}" -B "${bad}-build" ${consumer_args}
             "-DPAGE_FOLDER=${bad}")
    run_failing_step("build the ${package} page consumer with a type error"
                     "greet\\.ts\\([0-9]+,[0-9]+\\): error TS2322"
                     "${CMAKE_COMMAND}" --build "${bad}-build")
endfunction()

# Builds and runs a host from the compiler and pkg-config's flags for <base>.pc alone.
function(consume_with_pkg_config base)
    find_program(PKG_CONFIG pkg-config REQUIRED)
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${prefix}/lib/pkgconfig"
                "${PKG_CONFIG}" --cflags --libs ${base}
        RESULT_VARIABLE result OUTPUT_VARIABLE flags ERROR_VARIABLE flags
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "pkg-config ${base} failed:\n${flags}")
    endif()
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${prefix}/lib/pkgconfig"
                "${PKG_CONFIG}" --variable=webdir ${base}
        OUTPUT_VARIABLE webdir OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(webdir "${webdir}" REALPATH)
    get_filename_component(expected_webdir "${prefix}/share/${base}" REALPATH)
    if(NOT webdir STREQUAL expected_webdir OR NOT EXISTS "${webdir}/korvel.js")
        message(FATAL_ERROR "pkg-config's webdir of ${base} is '${webdir}', not ${expected_webdir}")
    endif()
    message(STATUS "the webdir of ${base}.pc: ok")
    separate_arguments(flags UNIX_COMMAND "${flags}")
    separate_arguments(extra_flags UNIX_COMMAND "${CONSUMER_CXX_FLAGS}")
    set(host "${WORK_DIR}/pkgconfig-${base}")
    run_step("build the ${base}.pc consumer" "${CONSUMER_CXX_COMPILER}" -std=c++17 ${extra_flags}
             "${CONSUMER_SOURCE_DIR}/pkgconfig_host.cpp" -o "${host}" ${flags})
    run_step("run the ${base}.pc consumer"
             "${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${prefix}/lib" "${host}")
endfunction()

set(builds "${KORVEL_BUILD_DIR}")
if(KORVEL_OTHER_BUILD_DIR)
    list(PREPEND builds "${KORVEL_OTHER_BUILD_DIR}")
endif()

set(all_installed)
foreach(build ${builds})
    install_build("${build}" installed)
    foreach(file ${installed})
        if(file IN_LIST all_installed)
            message(FATAL_ERROR "two builds install ${file}")
        endif()
    endforeach()
    list(APPEND all_installed ${installed})
endforeach()

# private headers stay in the source tree
file(GLOB_RECURSE installed_headers RELATIVE "${prefix}" "${prefix}/*.h")
foreach(header ${installed_headers})
    if(NOT header MATCHES "^include/korvel(-qt6)?/[A-Za-z_]+\\.h$")
        message(FATAL_ERROR "unexpected header in the install: ${header}")
    endif()
    if(header MATCHES "envelope|qtcompat")
        message(FATAL_ERROR "a private header is installed: ${header}")
    endif()
endforeach()

foreach(build ${builds})
    include("${build}/korvel-build-names.cmake")
    check_layout(${KORVEL_BASE_NAME} ${KORVEL_PACKAGE_NAME})
    consume_with_cmake(${KORVEL_PACKAGE_NAME})
    consume_with_pkg_config(${KORVEL_BASE_NAME})
    if(KIT_CONSUMER_SOURCE_DIR AND NOT KORVEL_OTHER_BUILD_DIR)
        consume_kit_with_cmake(${KORVEL_PACKAGE_NAME})
    endif()
    if(PAGE_CONSUMER_SOURCE_DIR AND NOT KORVEL_OTHER_BUILD_DIR)
        consume_page_with_cmake(${KORVEL_PACKAGE_NAME})
    endif()
endforeach()
