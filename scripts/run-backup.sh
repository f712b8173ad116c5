#!/usr/bin/env bash
# The main job through vaelbackup: installs what the project needs, builds vaelbackup, then
# creates a backup plan for a folder, runs it into a new encrypted vault, lists the snapshots,
# verifies the vault deeply and restores it into a temporary folder compared with the source:
# bytes, modes, times and link targets, less what the plan's exclusions leave out (listed by a dry
# run first). It fails when a step fails or the restore differs.
#   SOURCE  the folder to back up (default: VaelKit/ of this repository, small and quick)
#   VAEL_HOME  where the plan, history and vault go (default: a new temporary folder; it becomes
#              HOME and the XDG folders of the run, so the real home folder is never touched)
# The plan's passphrase is random, kept only in the secret store of a private session bus and in
# a 0600 file under VAEL_HOME; it never appears on a command line.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${VAEL_IN_PRIVATE_BUS:-}" ]; then
  scripts/install-deps.sh
  scripts/build.sh --target vaelbackup
  export VAEL_IN_PRIVATE_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi

BUILD_DIR="${BUILD_DIR:-build}"
VAELBACKUP="$PWD/$BUILD_DIR/VaelBackupCLI/vaelbackup"
SOURCE="$(realpath "${SOURCE:-$PWD/VaelKit}")"
VAEL_HOME="${VAEL_HOME:-$(mktemp -d "${TMPDIR:-/tmp}/vael-home-XXXXXX")}"
mkdir -p "$VAEL_HOME"
VAEL_HOME="$(realpath "$VAEL_HOME")"
export HOME="$VAEL_HOME"
export XDG_DATA_HOME="$VAEL_HOME/.local/share" XDG_CONFIG_HOME="$VAEL_HOME/.config"
export XDG_CACHE_HOME="$VAEL_HOME/.cache" XDG_STATE_HOME="$VAEL_HOME/.local/state"
umask 077

# A private secret store for the plan's passphrase and the new vault's recovery key.
keyring_state="$(mktemp -d "${TMPDIR:-/tmp}/vael-keyring-XXXXXX")"
restore_dir="$(mktemp -d "${TMPDIR:-/tmp}/vael-restore-XXXXXX")"
cleanup() {
  scripts/services/keyring.sh stop "$keyring_state" >/dev/null 2>&1 || true
  rm -rf "$keyring_state" "$restore_dir"
}
trap cleanup EXIT
eval "$(scripts/services/keyring.sh start "$keyring_state")"

# The plan, in the configuration file the desktop program reads too.
plan_id="$(cat /proc/sys/kernel/random/uuid | tr 'a-z' 'A-Z')"
vault="$VAEL_HOME/vault"
config="$XDG_DATA_HOME/VaelBackup"
mkdir -p "$config"
json_string() { printf '%s' "$1" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g'; }
cat >"$config/plans.json" <<EOF
[
  {
    "id": "$plan_id",
    "name": "Quick start",
    "sourcePaths": ["$(json_string "$SOURCE")"],
    "encryptionEnabled": true,
    "destination": {
      "kind": "localFolder", "localPath": "$(json_string "$vault")",
      "volumeSubpath": "", "remoteHost": "", "remotePort": 22, "remoteUsername": "", "remotePath": "",
      "endpointURL": "", "region": "", "bucket": "", "accessKeyID": "", "cloudflareAccountID": "",
      "usePathStyleAddressing": false
    }
  }
]
EOF

# The passphrase goes to the secret store on standard input, the way the desktop program keeps
# every plan's passphrase.
passphrase_file="$VAEL_HOME/passphrase"
head -c 18 /dev/urandom | base64 | tr -d '\n' >"$passphrase_file"
chmod 600 "$passphrase_file"
secret-tool store --label="VaelBackup vault passphrase" \
  service com.zantheron.vaelbackup.secrets account "vault-passphrase:$plan_id" <"$passphrase_file"

echo "run-backup: backing up $SOURCE into $vault"
"$VAELBACKUP" plans
# The dry run lists each item the plan's exclusions leave out, with the rule that took it; the
# comparison below skips those.
dry_run="$VAEL_HOME/dry-run.txt"
"$VAELBACKUP" run "Quick start" --dry-run | tee "$dry_run"
left_out="$VAEL_HOME/left-out.txt"
sed -n '/^Left out by exclusions/,$ { /^  /{ s/^  //; s/  ← .*$//; s|/$||; p } }' "$dry_run" >"$left_out"
# Warnings (a file that changed while it was read, a source that is missing) go to standard error
# and do not stop the script: the comparison says what is missing from the restore.
"$VAELBACKUP" run "Quick start"
"$VAELBACKUP" snapshots "Quick start"
"$VAELBACKUP" verify "Quick start" --deep
status=0
# A restore that leaves something out says what and exits 1; the comparison still runs.
"$VAELBACKUP" restore "Quick start" --to "$restore_dir" || status=1
if scripts/compare-trees.py "$SOURCE" "$restore_dir/$(basename "$SOURCE")" --left-out "$left_out"; then
  echo "run-backup: the restored copy matches $SOURCE (less what the plan's exclusions leave out)"
else
  status=1
fi
echo "run-backup: plan, history and vault are in $VAEL_HOME (passphrase in $passphrase_file)"
exit "$status"
