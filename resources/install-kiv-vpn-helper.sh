#!/bin/bash
# Installs the privileged helper from the application bundle. Run as root by the
# application, after the administrator's consent, with three arguments:
#   1. the folder that holds this script and the programs to install
#   2. the absolute path of the tunnel configuration file the application writes
#   3. the login name of the user who installs
set -euo pipefail

if [ "$#" -ne 3 ]; then
    echo "usage: $0 SOURCE_DIR CONFIG_PATH USER" >&2
    exit 64
fi
source_dir=$1
config_path=$2
user_name=$3

helper_dir="/Library/Application Support/KIV VPN/helper"
plist="/Library/LaunchDaemons/app.kiv.vpn.helper.plist"
label="app.kiv.vpn.helper"
version="26"

# The daemon reads this path as root at every bring-up: accept only an absolute path on one line.
case "$config_path" in
    /*) ;;
    *) echo "configuration path must be absolute" >&2; exit 64 ;;
esac
if [ "$(printf '%s' "$config_path" | tr -d '\n\r')" != "$config_path" ]; then
    echo "configuration path must be one line" >&2
    exit 64
fi

for program in kiv-helper amneziawg-go awg; do
    if [ ! -f "$source_dir/$program" ]; then
        echo "missing $program in $source_dir" >&2
        exit 66
    fi
done

echo "installing the helper for $user_name"

# A running helper is stopped first so its program can be replaced.
/bin/launchctl bootout "system/$label" >/dev/null 2>&1 || true

/bin/mkdir -p "$helper_dir"
/bin/chmod 755 "$helper_dir"
for program in kiv-helper amneziawg-go awg; do
    # Copy under a temporary name, then rename: a running copy is never written into.
    /bin/cp -f "$source_dir/$program" "$helper_dir/.$program.new"
    /bin/chmod 755 "$helper_dir/.$program.new"
    /bin/mv -f "$helper_dir/.$program.new" "$helper_dir/$program"
done
printf '%s\n' "$version" > "$helper_dir/version"
printf '%s\n' "$config_path" > "$helper_dir/config-path"
/bin/chmod 644 "$helper_dir/version" "$helper_dir/config-path"

/bin/mkdir -p "$(dirname "$plist")"
/bin/cp -f "$source_dir/app.kiv.vpn.helper.plist" "$plist"
/bin/chmod 644 "$plist"

/bin/launchctl bootstrap system "$plist"
/bin/launchctl kickstart -k "system/$label"
echo "helper installed"
