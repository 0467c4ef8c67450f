# bash completion for morrowkeep-service (and morrowkeep-service-sim)
_morrowkeep_service() {
    local cur prev words cword
    _init_completion || return

    local guard=--yes-i-know-what-i-am-doing
    local cmd="${words[1]}" sub="${words[2]}"
    case $prev in
        --config|--password-file|--prometheus)
            _filedir
            return
            ;;
    esac

    if [[ $cword -eq 1 ]]; then
        COMPREPLY=($(compgen -W 'identify status smart erase firmware settings --help --version' -- "$cur"))
        return
    fi

    local opts=""
    case $cmd in
        identify|smart) opts="--json --help" ;;
        status) opts="--json --prometheus --help" ;;
        erase)
            if [[ $cword -eq 2 ]]; then
                COMPREPLY=($(compgen -W 'secure overwrite crypto-scramble --help' -- "$cur"))
                return
            fi
            opts="--json $guard --help"
            [[ $sub == secure ]] && opts+=" --password-file --allow-overwrite"
            ;;
        firmware)
            if [[ $cword -eq 2 ]]; then
                COMPREPLY=($(compgen -W 'check download update reinit --help' -- "$cur"))
                return
            fi
            if [[ $sub == check ]]; then
                opts="--json --burner --help"
            else
                opts="--json --config $guard --help"
            fi
            ;;
        settings)
            if [[ $cword -eq 2 ]]; then
                COMPREPLY=($(compgen -W 'decode --help' -- "$cur"))
                return
            fi
            opts="--json --help"
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
        return
    fi
    # Devices for the commands that take them, files otherwise.
    case "$cmd $sub" in
        "firmware check"*|"settings decode"*) _filedir ;;
        *)
            if [[ $cmd == firmware && $cword -ge 4 ]]; then
                _filedir
            else
                COMPREPLY=($(compgen -W "$(ls /dev/sd[a-z] /dev/nvme[0-9] /dev/nvme[0-9][0-9] 2>/dev/null)" -- "$cur"))
            fi
            ;;
    esac
} &&
    complete -F _morrowkeep_service morrowkeep-service morrowkeep-service-sim
