# korvel_add_page(<target> FOLDER <folder> [PREFIX <prefix>] [ENTRY <file>] [DEV_URL <url>]
#                 [TYPESCRIPT <tsconfig.json>])
#
# Builds the files of FOLDER and its subfolders into <target> as Qt resources under PREFIX
# (default "/page"), with rcc's mode for big resources, which writes the data straight into an
# object file: a folder of hundreds of megabytes builds in seconds and little memory. <target>
# gets the compile definition KORVEL_PAGE_URL, the string "qrc:<prefix>/<entry>" (ENTRY default
# "index.html"), or in Debug builds DEV_URL when one is given. A changed file rebuilds the
# target; an added or removed one configures the project again. The configure step fails,
# naming the folder, when the entry is not among its files.
#
# With TYPESCRIPT, tsc compiles the folder's .ts files with that tsconfig.json into the build
# folder, against korvel.d.ts and the declarations that korvel_typescript() writes for
# <target>; the .js files take their place in the resources and a type error fails the build.
# Without it the folder is taken as built, such as a bundler's output. node_modules folders
# inside FOLDER are left out.
function(korvel_add_page target)
    cmake_parse_arguments(ARG "" "FOLDER;PREFIX;ENTRY;DEV_URL;TYPESCRIPT" "" ${ARGN})
    set(what "korvel_add_page(${target})")
    if(NOT TARGET ${target})
        message(FATAL_ERROR "korvel_add_page: ${target} is not a target")
    endif()
    if(NOT ARG_FOLDER OR ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "${what} needs FOLDER and takes PREFIX, ENTRY, DEV_URL and "
                            "TYPESCRIPT: ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    get_target_property(earlier_page ${target} KORVEL_PAGE_FOLDER)
    if(earlier_page)
        message(FATAL_ERROR "${what}: the target already has the page of ${earlier_page}")
    endif()
    if(NOT DEFINED ARG_PREFIX)
        set(ARG_PREFIX /page)
    endif()
    if(NOT DEFINED ARG_ENTRY)
        set(ARG_ENTRY index.html)
    endif()
    _korvel_page_check_names("${what}" "${ARG_PREFIX}" "${ARG_ENTRY}" "${ARG_DEV_URL}")
    get_filename_component(folder "${ARG_FOLDER}" ABSOLUTE)
    if(NOT IS_DIRECTORY "${folder}")
        message(FATAL_ERROR "${what}: the page folder ${folder} does not exist")
    endif()
    set_property(TARGET ${target} PROPERTY KORVEL_PAGE_FOLDER "${folder}")

    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${folder}" CONFIGURE_DEPENDS
         "${folder}/*")
    list(FILTER files EXCLUDE REGEX "(^|/)node_modules/")
    set(work "${CMAKE_CURRENT_BINARY_DIR}/${target}_page")
    set(aliases ${files})
    set(paths ${files})
    list(TRANSFORM paths PREPEND "${folder}/")
    if(ARG_TYPESCRIPT)
        _korvel_page_compile_typescript(${target} "${folder}" "${ARG_TYPESCRIPT}" "${work}"
                                        aliases paths)
    endif()
    if(NOT ARG_ENTRY IN_LIST aliases)
        message(FATAL_ERROR "${what}: the page folder ${folder} has no ${ARG_ENTRY}")
    endif()

    string(MAKE_C_IDENTIFIER "${target}_page" resource_name)
    _korvel_page_write_qrc("${what}" "${work}/${resource_name}.qrc" "${ARG_PREFIX}" "${aliases}"
                           "${paths}")
    # The resources are built with the Qt that Korvel was built with. Qt 6's rcc tries zstd
    # by default, which takes about a minute for each 100 MB that do not compress (images,
    # videos, fonts), where zlib, Qt 5's, takes seconds.
    get_target_property(korvel_libraries Korvel::Korvel INTERFACE_LINK_LIBRARIES)
    if("Qt6::Core" IN_LIST korvel_libraries)
        qt6_add_big_resources(resources "${work}/${resource_name}.qrc"
                              OPTIONS --compress-algo zlib)
    else()
        qt5_add_big_resources(resources "${work}/${resource_name}.qrc")
    endif()
    target_sources(${target} PRIVATE ${resources})
    if(TARGET ${target}_page_scripts)
        add_dependencies(big_resources_${resource_name} ${target}_page_scripts)
    endif()

    string(REGEX REPLACE "/$" "" prefix "${ARG_PREFIX}")
    set(page_url "qrc:${prefix}/${ARG_ENTRY}")
    if(ARG_DEV_URL)
        set(page_url "$<IF:$<CONFIG:Debug>,${ARG_DEV_URL},${page_url}>")
    endif()
    target_compile_definitions(${target} PRIVATE "KORVEL_PAGE_URL=\"${page_url}\"")
endfunction()

# The prefix and entry go into a URL, a resource file and a C string, and the development
# server's address into a C string and a generator expression: each keeps to characters that
# need no quoting in any of them.
function(_korvel_page_check_names what prefix entry dev_url)
    if(NOT prefix MATCHES "^/[A-Za-z0-9._~/-]*$" OR prefix MATCHES "(^|/)\\.\\.?(/|$)")
        message(FATAL_ERROR "${what}: PREFIX '${prefix}' is not a resource folder such as /page")
    endif()
    if(NOT entry MATCHES "^[A-Za-z0-9._~-][A-Za-z0-9._~/-]*$" OR entry MATCHES "(^|/)\\.\\.?(/|$)")
        message(FATAL_ERROR "${what}: ENTRY '${entry}' is not a file of the folder")
    endif()
    if(dev_url AND NOT dev_url MATCHES "^https?://[]A-Za-z0-9._~:/?#@!&*+=%[-]+$")
        message(FATAL_ERROR "${what}: DEV_URL '${dev_url}' is not an http or https address")
    endif()
endfunction()

# Compiles the .ts files among <aliases> (folder-relative) and <paths> (absolute) with tsc and
# puts the .js files that it writes into both lists in their place; .ts files and the
# tsconfig.json leave the lists.
function(_korvel_page_compile_typescript target folder tsconfig work aliases_var paths_var)
    set(what "korvel_add_page(${target})")
    get_filename_component(tsconfig "${tsconfig}" ABSOLUTE)
    if(NOT EXISTS "${tsconfig}")
        message(FATAL_ERROR "${what}: TYPESCRIPT names ${tsconfig}, which does not exist")
    endif()
    get_filename_component(tsconfig_dir "${tsconfig}" DIRECTORY)
    # A project's own TypeScript from npm comes first, then the system's (Debian: node-typescript).
    find_program(KORVEL_TSC tsc
        HINTS "${tsconfig_dir}/node_modules/.bin" "${CMAKE_CURRENT_SOURCE_DIR}/node_modules/.bin"
              "${CMAKE_SOURCE_DIR}/node_modules/.bin")
    if(NOT KORVEL_TSC)
        message(FATAL_ERROR "${what}: TYPESCRIPT needs tsc (Debian: node-typescript, or npm's "
                            "typescript in node_modules)")
    endif()

    set(aliases ${${aliases_var}})
    set(sources ${aliases})
    list(FILTER sources INCLUDE REGEX "\\.ts$")
    list(FILTER sources EXCLUDE REGEX "\\.d\\.ts$")
    list(FILTER aliases EXCLUDE REGEX "\\.ts$")
    file(RELATIVE_PATH tsconfig_alias "${folder}" "${tsconfig}")
    list(REMOVE_ITEM aliases "${tsconfig_alias}")
    set(paths ${aliases})
    list(TRANSFORM paths PREPEND "${folder}/")

    set(out "${work}/compiled")
    set(scripts ${sources})
    list(TRANSFORM scripts REPLACE "\\.ts$" ".js")
    set(outputs ${scripts})
    list(TRANSFORM outputs PREPEND "${out}/")
    list(TRANSFORM sources PREPEND "${folder}/")

    _korvel_page_write_tsconfig(${target} "${tsconfig}" "${folder}" "${out}"
                                "${work}/tsconfig.json")
    get_property(web_dir GLOBAL PROPERTY KORVEL_WEB_DIR)
    add_custom_command(OUTPUT ${outputs}
        COMMAND "${KORVEL_TSC}" --project "${work}/tsconfig.json"
        DEPENDS ${sources} "${tsconfig}" "${work}/tsconfig.json" "${web_dir}/korvel.d.ts"
                "$<TARGET_PROPERTY:${target},KORVEL_TYPESCRIPT_DECLARATIONS>"
        COMMENT "Compiling the TypeScript of ${what}"
        VERBATIM)
    add_custom_target(${target}_page_scripts DEPENDS ${outputs})
    if(TARGET ${target}_typescript_declarations)
        add_dependencies(${target}_page_scripts ${target}_typescript_declarations)
    endif()

    list(APPEND aliases ${scripts})
    list(APPEND paths ${outputs})
    set(${aliases_var} ${aliases} PARENT_SCOPE)
    set(${paths_var} ${paths} PARENT_SCOPE)
endfunction()

# Writes the tsconfig.json of the build, <output>: it extends the project's <tsconfig>, adds
# korvel.d.ts and the target's generated declarations, and writes the scripts to <out>, so that
# nothing is written into the source tree.
function(_korvel_page_write_tsconfig target tsconfig folder out output)
    get_property(web_dir GLOBAL PROPERTY KORVEL_WEB_DIR)
    set(declarations "$<TARGET_PROPERTY:${target},KORVEL_TYPESCRIPT_DECLARATIONS>")
    set(more_files
        "$<$<BOOL:${declarations}>:$<COMMA> \"$<JOIN:${declarations},\"$<COMMA> \">\">")
    file(GENERATE OUTPUT "${output}" CONTENT "{
    \"extends\": \"${tsconfig}\",
    \"compilerOptions\": {
        \"rootDir\": \"${folder}\",
        \"outDir\": \"${out}\",
        \"noEmit\": false,
        \"noEmitOnError\": true,
        \"declaration\": false,
        \"sourceMap\": false,
        \"incremental\": false,
        \"composite\": false
    },
    \"files\": [\"${web_dir}/korvel.d.ts\"${more_files}],
    \"include\": [\"${folder}/**/*.ts\"],
    \"exclude\": [\"${folder}/**/node_modules\"]
}
")
endfunction()

# Writes the resource file <qrc> with each of <paths> under its alias, only when its text
# changes, so that a new configure step alone rebuilds nothing. Qt's scan of the file for its
# dependencies reads the paths unescaped, so names that XML would escape are refused.
function(_korvel_page_write_qrc what qrc prefix aliases paths)
    set(text "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"${prefix}\">\n")
    list(LENGTH aliases count)
    math(EXPR last "${count} - 1")
    foreach(index RANGE ${last})
        list(GET aliases ${index} alias)
        list(GET paths ${index} path)
        if(path MATCHES "[&<>\"]")
            message(FATAL_ERROR "${what}: a resource cannot be named as ${path} is")
        endif()
        string(APPEND text "    <file alias=\"${alias}\">${path}</file>\n")
    endforeach()
    string(APPEND text "</qresource>\n</RCC>\n")
    file(WRITE "${qrc}.new" "${text}")
    configure_file("${qrc}.new" "${qrc}" COPYONLY)
endfunction()
