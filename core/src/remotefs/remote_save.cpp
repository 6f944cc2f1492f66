/*
 * Holds the shell program that receives a file on the remote host, and the C++ that fills in its
 * four arguments and reads back what it prints. The script works in a fixed order: settle the
 * folder, follow links to the real target, refuse directories and targets it may not write,
 * collect standard input in a temporary file, compare the byte count, set the mode, then rename or
 * copy in place. The target is first touched in that last step, so a new check belongs before it.
 * The arguments go by position: the script's first line and remote_save_arguments() must change
 * together.
 */
#include "remotefs/remote_save.hpp"

#include <fmt/format.h>

#include "remotefs/remote_exec.hpp"
#include "remotefs/remote_path.hpp"

namespace nuvrel_core::remotefs {

namespace {

// $1 the target, $2 the byte count ("" when unknown), $3 the folder's kind, $4 "ask" when a
// read-only target is refused (exit status kReadOnlyStatus) instead of replaced.
constexpr std::string_view kSaveScript = R"SH(t=$1; n=$2; k=$3; w=$4; u=$(id -u) || exit 1
case $k in existing) ;; *) case $t in "~") t=$HOME ;; "~/"*) t=$HOME/${t#"~/"} ;; esac ;; esac
if [ "$k" = staged ]; then
  s=${t%/*}; b=${s%/*}; f=${t##*/}
  mkdir -m 1777 "$b" 2>/dev/null; mkdir -m 700 "$s" 2>/dev/null; ok=
  if [ -d "$b" ] && [ ! -h "$b" ] && [ -d "$s" ] && [ ! -h "$s" ]; then
    set -- $(ls -ldn "$b"); bp=$1; bu=$3; set -- $(ls -ldn "$s"); sp=$1; su=$3
    case $bu in 0|"$u") ok=1 ;; esac
    # Others may write in the shared folder only when it is sticky, as /tmp is.
    case $bp in d????w????*|d???????w?*) case $bp in d????????[tT]*) ;; *) ok= ;; esac ;; esac
    [ "$su" = "$u" ] || ok=
    # Exactly 0700 and no access list ("+").
    case $sp in drwx------|drwx------.) ;; *) ok= ;; esac
  fi
  if [ -z "$ok" ]; then s=$(mktemp -d /tmp/quorvel.XXXXXXXXXX) || exit 1; fi
  t=$s/$f
fi
if [ "$k" = made ]; then
  case $t in */*) q=${t%/*}; [ -z "$q" ] || mkdir -p -- "$q" || exit 1 ;; esac
fi
# A link is written through: the file it names (at last) is the target. Only the user's own
# links and root's are followed: another user's (in a shared folder) could name any file.
i=0
while [ -h "$t" ]; do
  i=$((i+1))
  if [ $i -gt 40 ]; then echo "$t: Too many levels of symbolic links" >&2; exit 1; fi
  set -- $(ls -ldn -- "$t")
  if [ "$3" != "$u" ] && [ "$3" != 0 ]; then
    echo "$t: 다른 사용자의 링크는 따라가지 않습니다" >&2; exit 1
  fi
  # The link's text whole, a trailing line feed included ("." keeps $(...) from eating it).
  l=$(readlink -- "$t" && echo .) || exit 1; l=${l%??}
  case $l in /*) t=$l ;; *) case $t in */*) t=${t%/*}/$l ;; *) t=$l ;; esac ;; esac
done
if [ -d "$t" ]; then echo "$t: Is a directory" >&2; exit 1; fi
case $t in */*) d=${t%/*}/ ;; *) d=./ ;; esac; case $d in /*|./*) ;; *) d=./$d ;; esac
if [ ! -d "$d" ]; then echo "$t: No such file or directory" >&2; exit 1; fi
m=
if [ -e "$t" ]; then m=$(stat -c %a -- "$t" 2>/dev/null || stat -f %Lp -- "$t" 2>/dev/null); fi
if [ "$w" = ask ] && [ -f "$t" ] && [ -w "$d" ]; then
  r=; [ -w "$t" ] || r=1; case $m in *[2367]*) ;; *) r=1 ;; esac
  if [ -n "$r" ]; then echo "$t: Read-only file" >&2; exit 75; fi
fi
if [ ! -w "$d" ] && { [ ! -f "$t" ] || [ ! -w "$t" ]; }; then
  echo "$t: Permission denied" >&2; exit 1
fi
# The program's own temporaries that no save has touched for an hour were left by one killed.
set -- "$d".nuvrel-save.*
if [ -w "$d" ] && [ -e "$1" ]; then
  find "$d" -maxdepth 1 -name '.nuvrel-save.*' -type f -user "$u" -mmin +60 \
    -exec rm -f {} \; 2>/dev/null
fi
# All bytes go to a temporary file made here with a name no one knows beforehand: beside the
# target when its folder takes one, else in a folder of the user's.
p=
if [ -w "$d" ]; then p=$(mktemp "${d}.nuvrel-save.XXXXXXXXXX" 2>/dev/null) || p=; fi
if [ -z "$p" ]; then
  for q in "${TMPDIR:-/tmp}" "$HOME"; do
    p=$(mktemp "$q/.nuvrel-save.XXXXXXXXXX" 2>/dev/null) && break; p=
  done
fi
if [ -z "$p" ]; then echo "$t: 임시 파일을 만들 수 없습니다" >&2; exit 1; fi
trap '[ -z "$p" ] || rm -f -- "$p"' EXIT
trap 'exit 129' HUP INT TERM PIPE
if [ -h "$p" ] || [ ! -f "$p" ] || [ ! -O "$p" ]; then
  p=; echo "$t: 임시 파일이 이 사용자의 일반 파일이 아닙니다" >&2; exit 1
fi
cat > "$p" || exit 1
c=$(wc -c < "$p") || exit 1
if [ -n "$n" ] && [ $c -ne "$n" ]; then
  echo "받은 바이트 수가 맞지 않습니다: $c / $n" >&2; exit 1
fi
if [ -n "$m" ]; then chmod "$m" "$p" || exit 1
elif [ "$k" != staged ]; then o=$(umask); chmod "$(printf '%o' $((0666 & ~0$o)))" "$p" || exit 1
fi
sync "$p" 2>/dev/null
case $p in "$d".nuvrel-save.*) if mv -f -- "$p" "$t" 2>/dev/null; then p=; fi ;; esac
if [ -n "$p" ]; then
  # In place: a folder that takes no new file, or another user's file in a sticky folder (as
  # /tmp) that no one but its owner may replace. Only a regular file, and only with room for
  # all of it, so that a write cut short never leaves part of it.
  if [ -h "$t" ] || { [ -e "$t" ] && [ ! -f "$t" ]; }; then
    echo "$t: Not a regular file" >&2; exit 1
  fi
  if [ -e "$t" ] && [ ! -w "$t" ]; then echo "$t: Permission denied" >&2; exit 1; fi
  a=$(df -Pk "$d" 2>/dev/null | awk 'NR == 2 { print $4 }')
  case $a in
    ''|*[!0-9]*) ;;
    *) if [ $((a * 1024)) -lt $c ]; then echo "$t: No space left on device" >&2; exit 1; fi ;;
  esac
  cat -- "$p" > "$t" || exit 1
  sync "$t" 2>/dev/null
fi
sync "$d" 2>/dev/null
if [ "$k" = staged ]; then printf '%s' "$s"; fi
exit 0
)SH";

// These words are compared with $3 in the script, so both sides must spell them alike. "existing"
// keeps a leading "~" as plain text, while the other two turn it into $HOME; "made" runs `mkdir
// -p` for the parents; "staged" checks or makes the private folder, and prints it at the end.
std::string_view folder_word(SaveFolder folder) {
    switch (folder) {
        case SaveFolder::Existing:
            return "existing";
        case SaveFolder::Made:
            return "made";
        case SaveFolder::Staged:
            return "staged";
    }
    // Reached only by a value outside the enumeration; it falls back to the word that makes no
    // folder.
    return "existing";
}

}  // namespace

// The view refers to a constant that lives as long as the program, so a caller may keep it without
// a copy.
std::string_view remote_save_script() {
    return kSaveScript;
}

// Gives $1 to $4 of the script in order: 12 bytes for /tmp/x with the defaults become "/tmp/x",
// "12", "existing" and "". An unknown size becomes an empty string, which makes the script skip
// its count check. A size of 0 becomes "0" and is still checked, so an empty file and an unknown
// size stay apart.
std::vector<std::string> remote_save_arguments(const RemoteSave& save) {
    return {save.target, save.size ? std::to_string(*save.size) : std::string(),
            std::string(folder_word(save.folder)), save.ask_read_only ? "ask" : ""};
}

// The requested path gives only the file name once a folder was printed: "/tmp/quorvel.Ab12Cd34Ef"
// printed for "/tmp/quorvel/s1/a.txt" gives "/tmp/quorvel.Ab12Cd34Ef/a.txt".
std::string staged_target(std::string_view output, std::string_view requested) {
    const std::string folder(trim_space(utf8_lossy(output)));
    if (folder.empty()) return std::string(requested);
    return folder + "/" + final_component(requested);
}

}  // namespace nuvrel_core::remotefs
