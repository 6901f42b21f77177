# Bash completion for vellidor and vellidor format.
_vellidor() {
    local cur prev
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    local kinds="none 360k 1.2m 720k 1.44m auto error"
    if [[ "${COMP_WORDS[1]}" == format ]]; then
        case "$prev" in
            --selection) COMPREPLY=($(compgen -W "0 1 2 3 4 5" -- "$cur")); return ;;
            --count|--label) return ;;
            --system) COMPREPLY=($(compgen -d -- "$cur")); return ;;
            --result-log) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        esac
        if [[ "$cur" == -* ]]; then
            COMPREPLY=($(compgen -W "--help --selection --count --label --system --overwrite --result-log" -- "$cur"))
        else
            COMPREPLY=($(compgen -f -- "$cur"))
        fi
        return
    fi
    # KIND:IMAGE of --drive-a and --drive-b: bash splits the word at the
    # colon (COMP_WORDBREAKS), so the image is completed on its own; where
    # it does not, the kind stays in front of each name.
    if [[ $COMP_CWORD -ge 3 && "${COMP_WORDS[COMP_CWORD-3]}" == --drive-[ab] && "$prev" == : ]]; then
        COMPREPLY=($(compgen -f -- "$cur")); return
    fi
    if [[ $COMP_CWORD -ge 2 && "${COMP_WORDS[COMP_CWORD-2]}" == --drive-[ab] && "$cur" == : ]]; then
        COMPREPLY=($(compgen -f -- "")); return
    fi
    case "$prev" in
        --drive-a|--drive-b)
            if [[ "$cur" == *:* ]]; then
                COMPREPLY=($(compgen -P "${cur%%:*}:" -f -- "${cur#*:}")); return
            fi
            COMPREPLY=($(compgen -W "$kinds" -- "$cur") $(compgen -f -- "$cur")); return ;;
        --drive-[c-z])
            COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --drive-speed) COMPREPLY=($(compgen -W "instant fast real" -- "$cur")); return ;;
        --frontend) COMPREPLY=($(compgen -W "auto sdl terminal headless" -- "$cur")); return ;;
        --write-protect) COMPREPLY=($(compgen -W "A B" -- "$cur")); return ;;
        --keys-file|--screenshot|--screen-text|--trace|--frame-log|--result-log)
            COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --trace-only) COMPREPLY=($(compgen -W "10 13 15 16 21 13,21" -- "$cur")); return ;;
        --keys|--start|--env|--dos-version|--series-start|--bad-track) return ;;
    esac
    if [[ "$cur" == -* ]]; then
        local options="--help --version --drive-a --drive-b --series-start --drive-speed --write-protect
            --bad-track --start --env --dos-version --frontend --keys --keys-file --screenshot --screen-text
            --result-log --trace --trace-only --frame-log"
        local letter
        for letter in c d e f g h i j k l m n o p q r s t u v w x y z; do options+=" --drive-$letter"; done
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ $COMP_CWORD -eq 1 ]]; then
        # The subcommand, or an image for drive A:.
        COMPREPLY=($(compgen -W "format" -- "$cur") $(compgen -f -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -F _vellidor vellidor
