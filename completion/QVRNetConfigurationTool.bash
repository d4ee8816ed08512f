# bash completion for QVRNetConfigurationTool: its options, and file names after -u/-U and the
# document options
# (directories end in "/" with no space after them, names with blanks stay one word).
_QVRNetConfigurationTool() {
  local cur prev
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  case "$prev" in
    -u|-U|--checkout|--diff|--commit)
      # Readline quotes each name and marks directories with "/" itself (-o filenames).
      compopt -o filenames 2>/dev/null
      local IFS=$'\n'
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    -i|-p|-C|-m|-M|-P|-L|-H|-V|-I|-B|-F|-N|-n|-s|-f|-r|-d) COMPREPLY=(); return ;;
  esac
  COMPREPLY=($(compgen -W "-c -i -p -C -G -D -m -A -M -P -L -H -V -I -B -F -N -n -s -f -T -t -U -u -Z -R -r -d -v -h --help --version --json --no-discovery --wait --checkout --diff --commit --dry-run --with-network --discovery" -- "$cur"))
}
complete -F _QVRNetConfigurationTool QVRNetConfigurationTool
