# The Qt that Korvel builds against, and the names that tell the two builds apart so that both
# can be installed into one prefix. Everything that differs between Qt 5 and Qt 6 in CMake is
# set here; the sources keep theirs in src/qtcompat.h.

set(KORVEL_QT_MAJOR_VERSION 5 CACHE STRING "The Qt major version to build against: 5 or 6")
set_property(CACHE KORVEL_QT_MAJOR_VERSION PROPERTY STRINGS 5 6)

if(KORVEL_QT_MAJOR_VERSION STREQUAL "5")
    set(KORVEL_QT_MINIMUM_VERSION 5.15)
    # Qt 5's WebEngineWidgets brings WebEngineCore along.
    set(KORVEL_QT_COMPONENTS Core Gui Widgets Network WebEngineWidgets WebChannel WebSockets)
    # Qt 5 keeps the names it has always had.
    set(KORVEL_NAME_SUFFIX "")
    set(KORVEL_PACKAGE_NAME Korvel)
elseif(KORVEL_QT_MAJOR_VERSION STREQUAL "6")
    set(KORVEL_QT_MINIMUM_VERSION 6.4)
    set(KORVEL_QT_COMPONENTS Core Gui Widgets Network WebEngineCore WebEngineWidgets WebChannel
        WebSockets)
    set(KORVEL_NAME_SUFFIX "-qt6")
    set(KORVEL_PACKAGE_NAME KorvelQt6)
else()
    message(FATAL_ERROR
        "KORVEL_QT_MAJOR_VERSION is '${KORVEL_QT_MAJOR_VERSION}'; it must be 5 or 6")
endif()

# The desktop module asks the freedesktop file manager service on the session bus, where there
# is one.
if(UNIX AND NOT APPLE)
    set(KORVEL_WITH_DBUS ON)
    list(APPEND KORVEL_QT_COMPONENTS DBus)
else()
    set(KORVEL_WITH_DBUS OFF)
endif()

set(KORVEL_QT Qt${KORVEL_QT_MAJOR_VERSION})
# libkorvel / libkorvel-qt6, include/korvel / include/korvel-qt6, korvel.pc / korvel-qt6.pc
set(KORVEL_BASE_NAME korvel${KORVEL_NAME_SUFFIX})

find_package(${KORVEL_QT} ${KORVEL_QT_MINIMUM_VERSION} REQUIRED COMPONENTS ${KORVEL_QT_COMPONENTS})

# The imported targets of the chosen Qt: korvel_qt_targets(<variable> <component>...)
function(korvel_qt_targets variable)
    set(targets)
    foreach(component ${ARGN})
        list(APPEND targets ${KORVEL_QT}::${component})
    endforeach()
    set(${variable} ${targets} PARENT_SCOPE)
endfunction()

# The names of this build, for the package test that installs builds side by side.
file(WRITE ${PROJECT_BINARY_DIR}/korvel-build-names.cmake
    "set(KORVEL_QT ${KORVEL_QT})\n"
    "set(KORVEL_BASE_NAME ${KORVEL_BASE_NAME})\n"
    "set(KORVEL_PACKAGE_NAME ${KORVEL_PACKAGE_NAME})\n")
