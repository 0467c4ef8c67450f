# bash completion for morrowkeep-service (and morrowkeep-service-sim)
# Files: bash-completion's _filedir when it is there, plain compgen otherwise.
_morrowkeep_service_files() {
    if declare -F _filedir >/dev/null; then
        _filedir
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

# The drives of this machine: the whole disks of /sys/block that are backed by a device (so no
# loop, RAM or device-mapper node) and the names in /dev/disk/by-id, partitions left out.
# _MORROWKEEP_COMPLETION_ROOT stands in for / (the completion's test).
_morrowkeep_service_drives() {
    local root=${_MORROWKEEP_COMPLETION_ROOT:-} entry name
    for entry in "$root"/sys/block/*; do
        [[ -e $entry/device ]] || continue
        echo "/dev/${entry##*/}"
    done
    for entry in "$root"/dev/disk/by-id/*; do
        [[ -e $entry || -L $entry ]] || continue
        name=${entry##*/}
        [[ $name == *-part[0-9]* ]] && continue
        echo "/dev/disk/by-id/$name"
    done
}

_morrowkeep_service() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local guard=--yes-i-know-what-i-am-doing
    local cmd="${words[1]}" sub="${words[2]}"
    case $prev in
        --config|--password-file|--prometheus|--drive-table|--record|--sign-key|--public-key)
            _morrowkeep_service_files
            return
            ;;
        --action)
            COMPREPLY=($(compgen -W 'block crypto overwrite' -- "$cur"))
            return
            ;;
        --type)
            COMPREPLY=($(compgen -W 'short extended conveyance' -- "$cur"))
            return
            ;;
    esac

    if [[ $cword -eq 1 ]]; then
        COMPREPLY=($(compgen -W 'scan identify status smart health selftest erase security firmware settings record version
                                 --help --version' -- "$cur"))
        return
    fi

    # The subcommands of a family, offered in the word after it.
    local family=""
    case $cmd in
        erase) family="secure overwrite crypto-scramble block-erase sanitize status verify" ;;
        security) family="unlock disable" ;;
        firmware) family="check download update reinit" ;;
        settings) family="decode" ;;
        record) family="verify" ;;
    esac
    if [[ -n $family && $cword -eq 2 ]]; then
        COMPREPLY=($(compgen -W "$family --help" -- "$cur"))
        return
    fi

    # Each command's options, as its --help lists them.
    local opts="" erasing="--quiet --record --operator --sign-key --config --json $guard --help"
    case "$cmd $sub" in
        "scan "*|"identify "*|"smart "*|"version "*) opts="--json --help" ;;
        "status "*) opts="--prometheus --drive-table --json --help" ;;
        "health "*) opts="--drive-table --json --help" ;;
        "selftest "*) opts="--type --abort --wait --quiet --json --help" ;;
        "erase secure") opts="--password-file --allow-overwrite --master --verify --crypto $erasing" ;;
        "erase overwrite") opts="--verify $erasing" ;;
        "erase crypto-scramble"|"erase block-erase") opts="--no-wait $erasing" ;;
        "erase sanitize") opts="--no-wait --action $erasing" ;;
        "erase status"|"settings decode") opts="--json --help" ;;
        "erase verify") opts="--verify --record --sign-key --json --help" ;;
        "record verify") opts="--public-key --json --help" ;;
        "security unlock"|"security disable") opts="--password-file --master --json $guard --help" ;;
        "firmware check") opts="--burner --json --help" ;;
        "firmware "*) opts="--config --json $guard --help" ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
        return
    fi
    # Devices for the commands that take them, files otherwise; scan and version take neither.
    case "$cmd $sub" in
        "scan "*|"version "*) ;;
        "firmware check"*|"settings decode"*|"record verify"*) _morrowkeep_service_files ;;
        *)
            if [[ $cmd == firmware && $cword -ge 4 ]]; then
                _morrowkeep_service_files
            else
                # Matched here rather than by compgen -W, which would expand what a name holds.
                local drive
                COMPREPLY=()
                while IFS= read -r drive; do
                    [[ $drive == "$cur"* ]] && COMPREPLY+=("$drive")
                done < <(_morrowkeep_service_drives)
            fi
            ;;
    esac
} &&
    complete -F _morrowkeep_service morrowkeep-service morrowkeep-service-sim
