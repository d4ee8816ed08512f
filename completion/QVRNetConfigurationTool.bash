# bash completion for QVRNetConfigurationTool: its short options, and file names after -u/-U.
_QVRNetConfigurationTool() {
  local cur prev
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  case "$prev" in
    -u|-U) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    -i|-p|-C|-m|-M|-P|-L|-H|-V|-I|-B|-F|-N|-n|-s|-f|-r|-d) COMPREPLY=(); return ;;
  esac
  COMPREPLY=($(compgen -W "-c -i -p -C -G -D -m -A -M -P -L -H -V -I -B -F -N -n -s -f -T -t -U -u -Z -R -r -d -v -h" -- "$cur"))
}
complete -F _QVRNetConfigurationTool QVRNetConfigurationTool
