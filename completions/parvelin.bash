# bash completion for parvelin(1): the options; file names after the
# options that name a file; nothing after those that take other text; and
# no value after the switches. It uses bash's own compgen and COMPREPLY
# alone, so it works with or without the bash-completion package.
#
# Installed as share/bash-completion/completions/parvelin, where the
# bash-completion package finds it; without that package, source it from
# ~/.bashrc.

_parvelin() {
  # The options, as `parvelin -h` lists them: those followed by a file
  # name, those followed by other text, and the switches.
  local files="-dec -enc -keyfile -keyout -o"
  local texts="-key -name"
  local switches="-fingerprint -passphrase -progress -version"

  local cur=${COMP_WORDS[COMP_CWORD]} prev=
  if ((COMP_CWORD > 0)); then
    prev=${COMP_WORDS[COMP_CWORD - 1]}
  fi
  # bash splits -enc=FILE at the '=' (COMP_WORDBREAKS): the value after it
  # belongs to the option before it.
  if [[ $cur == = ]]; then
    cur=
  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  # --enc is -enc.
  [[ $prev == --?* ]] && prev=${prev#-}

  COMPREPLY=()
  case " $files " in
    *" $prev "*)
      compopt -o filenames 2>/dev/null
      local IFS=$'\n'
      COMPREPLY=($(compgen -f -- "$cur"))
      return 0
      ;;
  esac
  case " $texts " in
    *" $prev "*) return 0 ;;
  esac
  case $cur in
    '' | -*) COMPREPLY=($(compgen -W "$files $texts $switches" -- "$cur")) ;;
  esac
  return 0
}
complete -F _parvelin parvelin
