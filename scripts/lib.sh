# Shared by the project's commands: installs the Debian packages a command needs and picks the
# Qt major version and build directory it works on.

# Installs every named Debian package that is missing: as root with apt-get, otherwise it
# prints the one command to run and fails.
korvel_require_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages. Install them with:" >&2
        echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
        return 1
    fi
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

KORVEL_TOOL_PACKAGES=(cmake make g++ pkg-config nlohmann-json3-dev)
# The Wayland platform plugin (qtwayland5, qt6-wayland) serves the test under weston.
# QtWebSockets carries the page's binary values to the host.
KORVEL_QT5_PACKAGES=(qtbase5-dev qtwebengine5-dev libqt5webchannel5-dev libqt5websockets5-dev
                     qtwayland5)
# Qt 6's CMake files look for OpenGL headers and its host tools (moc, rcc) in their own package.
KORVEL_QT6_PACKAGES=(qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-webchannel-dev
                     qt6-websockets-dev libgl-dev qt6-wayland)
KORVEL_DISPLAY_PACKAGES=(xvfb xauth)
# tsc, for the type checks of pages against the declarations of typed modules; no npm needed.
KORVEL_TYPESCRIPT_PACKAGES=(node-typescript)
# The window-system tests (tests/windowsystem/session.sh): a real window manager and a Wayland
# compositor, real pointer input, and xprop to see the manager ready.
KORVEL_WINDOW_SYSTEM_PACKAGES=(openbox weston xdotool x11-utils)
# The desktop module's test runs on a private session bus (dbus-run-session), and the package
# test checks a TypeScript page against the installed declarations (tsc).
KORVEL_READY_MODULE_TEST_PACKAGES=(dbus node-typescript)

# The browser test (tests/browser) runs puppeteer-core, which npm installs into the build tree,
# on node. Debian's nodejs and npm come in only where node or npm is missing: a node installed
# otherwise is left as it is.
KORVEL_NODE_PACKAGES=(nodejs npm)
korvel_require_node() {
    if command -v node >/dev/null && command -v npm >/dev/null; then
        return 0
    fi
    korvel_require_packages "${KORVEL_NODE_PACKAGES[@]}"
}

# The Qt major version a command builds against: KORVEL_QT_MAJOR_VERSION, 5 when unset.
korvel_qt_version() {
    local version="${KORVEL_QT_MAJOR_VERSION:-5}"
    if [ "$version" != 5 ] && [ "$version" != 6 ]; then
        echo "KORVEL_QT_MAJOR_VERSION must be 5 or 6, not '$version'" >&2
        return 1
    fi
    echo "$version"
}

# The packages that building against the given Qt major version needs.
korvel_build_packages() {
    local qt_packages="KORVEL_QT$1_PACKAGES[@]"
    echo "${KORVEL_TOOL_PACKAGES[@]}" "${!qt_packages}"
}

# Chromium refuses to start as root with its sandbox on; only then is it switched off.
korvel_webengine_environment() {
    if [ "$(id -u)" -eq 0 ]; then
        export QTWEBENGINE_DISABLE_SANDBOX=1
    fi
}
