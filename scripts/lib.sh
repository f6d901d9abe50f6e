# Shared by the project's commands: installs the Debian packages a command needs.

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

KORVEL_BUILD_PACKAGES=(cmake make g++ pkg-config qtbase5-dev qtwebengine5-dev libqt5webchannel5-dev
                       nlohmann-json3-dev)
KORVEL_DISPLAY_PACKAGES=(xvfb xauth)

# Chromium refuses to start as root with its sandbox on; only then is it switched off.
korvel_webengine_environment() {
    if [ "$(id -u)" -eq 0 ]; then
        export QTWEBENGINE_DISABLE_SANDBOX=1
    fi
}
