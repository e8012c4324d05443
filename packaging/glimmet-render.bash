# bash completion for glimmet-render.
#
# The options, and what each takes, are read from the program's own --help, so this file
# names none of them: an option line there is "  -o, --output FILE  what it does", the
# option's names, then its value when it takes one (a word in capitals, with any
# brackets, commas or colons of its form, or choices such as "left|center|right"; a
# word in brackets, as "[PATTERN]", may be left out and is then the user's to type),
# then two spaces. A value named FILE completes file names, DIR folder names, MODE the words its
# help (the line and those after it up to the next option) puts in double quotes, FONT the
# font families as --list-fonts prints them (before the ": " of each "Family: Style" line,
# spaces and other special characters escaped with backslashes), choices offer each
# choice; other values (a size, a prefix, a colour, a box such as WxH) and the text itself
# are the user's to type. The patterns name letters and digits by their classes:
# in a Turkish or Azerbaijani locale the ranges A-Z and a-z leave out "I" and "i".

# The font families that start with the word being completed (cur, as typed: quotes and
# backslashes removed to compare), each escaped for the command line.
_glimmet_render_families()
{
    local family typed
    typed=$(dequote "$cur")
    while IFS= read -r family; do
        [[ $family == "$typed"* ]] && COMPREPLY+=("$(printf '%q' "$family")")
    done < <(LC_ALL=C "$(dequote "$1")" --list-fonts 2>/dev/null | LC_ALL=C sed 's/: [^:]*$//' | LC_ALL=C sort -u)
}

_glimmet_render()
{
    local cur prev words cword split
    _init_completion -s || return

    local line option value names re='^ {1,4}(-[^ ]+( -[^ ]+)*)( ([[:upper:]][][[:upper:][:digit:]_,:x]*|\[[[:upper:]][[:upper:][:digit:]_]*\]|[[:lower:]]+(\|[[:lower:]]+)+))?(  |$)'
    local quoted='"([[:lower:]][[:lower:][:digit:]-]*)"(.*)' rest
    local -A takes modes
    while IFS= read -r line; do
        if [[ $line =~ $re ]]; then
            value=${BASH_REMATCH[4]:--}
            [[ $value == \[* ]] && value=-  # a value that may be left out is a word of its own
            read -r -a names <<<"${BASH_REMATCH[1]//,/}"
            for option in "${names[@]}"; do
                takes[$option]=$value
            done
        fi
        [[ ${value-} == MODE ]] || continue
        rest=$line
        while [[ $rest =~ $quoted ]]; do
            for option in "${names[@]}"; do
                modes[$option]+="${BASH_REMATCH[1]} "
            done
            rest=${BASH_REMATCH[2]}
        done
    done < <(LC_ALL=C "$(dequote "$1")" --help 2>/dev/null)

    # After "--" every word is the text.
    local i
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} == -- ]] && return
    done

    if [[ $prev == -* && -n ${takes[$prev]-} && ${takes[$prev]} != - ]]; then
        case ${takes[$prev]} in
            FILE) _filedir ;;
            DIR) _filedir -d ;;
            MODE) COMPREPLY=($(compgen -W "${modes[$prev]-}" -- "$cur")) ;;
            FONT) _glimmet_render_families "$1" ;;
            *'|'*) COMPREPLY=($(compgen -W "${takes[$prev]//|/ }" -- "$cur")) ;;
        esac
        return
    fi
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '"${!takes[@]}"' -- "$cur"))
    fi
} &&
    complete -F _glimmet_render glimmet-render
