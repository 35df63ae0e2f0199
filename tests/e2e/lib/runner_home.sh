# Sourced by the runner's end-to-end scripts: a scratch folder removed on exit,
# holding the home folder, and no data folder, log or display from outside.
set -u
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME="$scratch/xdg"
unset TR_HOME QELT_LOGFILE DISPLAY
