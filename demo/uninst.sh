#!/bin/sh
# Stand-in for the launcher's uninstaller: removes the launcher files from its own directory.
dir=$(dirname "$0")
for f in KelmoLauncher.exe qlupdate.ini Launcher.ini tg.id preference.ini GameSettings.ini \
         launcher_cmdline.txt launcher_state.txt; do
  rm -f "$dir/$f"
done
rm -rf "$dir/bin" "$dir/patch"
rm -f "$0"
