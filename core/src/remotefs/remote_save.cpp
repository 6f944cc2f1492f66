#include "remotefs/remote_save.hpp"

#include <fmt/format.h>

#include <span>

#include "remotefs/remote_exec.hpp"
#include "remotefs/remote_path.hpp"
#include "runtime/ids.hpp"
#include "ssh/exec.hpp"

namespace nuvrel_core::remotefs {

namespace {

// The script's steps, joined with spaces into one line (so that a login shell such as csh, which
// refuses a line break inside quotes, passes it to `sh` unchanged). Nothing before the write reads standard input. $1 is the target, $2 the byte
// count ("" when unknown), $3 a random word that names the temporary file.
constexpr std::string_view kArguments = R"(t=$1; n=$2; r=$3;)";

// The shared folder, then the session's folder in it; any doubt gives a private folder instead.
constexpr std::string_view kStage[] = {
    R"(umask 077; s=${t%/*}; b=${s%/*}; f=${t##*/}; u=$(id -u) || exit 1;)",
    R"(mkdir -m 1777 "$b" 2>/dev/null; mkdir -m 700 "$s" 2>/dev/null; ok=;)",
    R"(if [ -d "$b" ] && [ ! -h "$b" ] && [ -d "$s" ] && [ ! -h "$s" ]; then)",
    R"(set -- $(ls -ldn "$b"); bp=$1; bu=$3; set -- $(ls -ldn "$s"); sp=$1; su=$3;)",
    R"(case $bu in 0|"$u") ok=1 ;; esac;)",
    // Others may write in the shared folder only when it is sticky, as /tmp is.
    R"(case $bp in d????w????*|d???????w?*) case $bp in d????????[tT]*) ;; *) ok= ;; esac ;; esac;)",
    R"([ "$su" = "$u" ] || ok=;)",
    // Exactly 0700 and no access list ("+").
    R"(case $sp in drwx------|drwx------.) ;; *) ok= ;; esac;)",
    R"(fi;)",
    R"(if [ -z "$ok" ]; then s=$(mktemp -d /tmp/quorvel.XXXXXXXXXX) || exit 1; fi;)",
    R"(t=$s/$f;)",
};

constexpr std::string_view kMakeParent[] = {
    R"(case $t in */*) p=${t%/*}; [ -z "$p" ] || mkdir -p -- "$p" || exit 1 ;; esac;)",
};

// A link is written through: the file it names (at last) is the target.
constexpr std::string_view kFollowLinks[] = {
    R"(i=0; while [ -h "$t" ]; do i=$((i+1)); if [ $i -gt 40 ]; then)",
    R"(echo "$t: Too many levels of symbolic links" >&2; exit 1; fi;)",
    // The link's text whole, a trailing line feed included ("." keeps $(...) from eating it).
    R"(l=$(readlink -- "$t" && echo .) || exit 1; l=${l%??};)",
    R"(case $l in /*) t=$l ;; *) case $t in */*) t=${t%/*}/$l ;; *) t=$l ;; esac ;; esac; done;)",
};

constexpr std::string_view kWrite[] = {
    R"(if [ -d "$t" ]; then echo "$t: Is a directory" >&2; exit 1; fi;)",
    R"(case $t in */*) d=${t%/*}/ ;; *) d=./ ;; esac; case $d in /*|./*) ;; *) d=./$d ;; esac;)",
    R"(if [ ! -d "$d" ]; then echo "$t: No such file or directory" >&2; exit 1; fi;)",
    // A folder where no file may be made, holding a file that may be written: in place, the
    // only way such a save can happen.
    R"(if [ ! -w "$d" ]; then if [ -f "$t" ] && [ -w "$t" ]; then exec cat > "$t"; fi;)",
    R"(echo "$t: Permission denied" >&2; exit 1; fi;)",
    R"(p=$d.nuvrel-$r.tmp; m=;)",
    R"(if [ -e "$t" ]; then m=$(stat -c %a -- "$t" 2>/dev/null || stat -f %Lp -- "$t" 2>/dev/null); fi;)",
    // Made anew (noclobber), private while a replaced file's mode is not yet given back.
    R"(( if [ -n "$m" ]; then umask 077; fi; set -C; exec cat > "$p" ) || { rm -f -- "$p"; exit 1; };)",
    R"(if [ -n "$n" ] && ! { c=$(wc -c < "$p") && [ $c -eq "$n" ]; }; then rm -f -- "$p";)",
    R"(echo "받은 바이트 수가 맞지 않습니다: $c / $n" >&2; exit 1; fi;)",
    R"(if [ -n "$m" ]; then chmod "$m" "$p" || { rm -f -- "$p"; exit 1; }; fi;)",
    R"(sync "$p" 2>/dev/null;)",
    // A sticky folder (as /tmp) lets no one but its owner replace another user's file: that one
    // gets the bytes in place, once all of them have arrived.
    R"(if ! mv -f -- "$p" "$t" 2>/dev/null; then cat -- "$p" > "$t" || { rm -f -- "$p"; exit 1; };)",
    R"(rm -f -- "$p"; fi; sync "$d" 2>/dev/null;)",
};

void append_steps(std::string& script, std::span<const std::string_view> steps) {
    for (std::string_view step : steps) {
        script += ' ';
        script += step;
    }
}

}  // namespace

std::string remote_save_command(const RemoteSave& save) {
    std::string script(kArguments);
    if (save.folder == SaveFolder::Staged) append_steps(script, kStage);
    if (save.folder == SaveFolder::Made) append_steps(script, kMakeParent);
    append_steps(script, kFollowLinks);
    append_steps(script, kWrite);
    if (save.folder == SaveFolder::Staged) script += R"( printf "%s" "$s";)";
    script += " exit 0";
    const std::string size = save.size ? std::to_string(*save.size) : std::string();
    return fmt::format("sh -c {} nuvrel-save {} {} {}", ssh::shell_quote(script), save.target_word,
                       ssh::shell_quote(size), ssh::shell_quote(runtime::new_uuid_v4()));
}

std::string staged_target(std::string_view output, std::string_view requested) {
    const std::string folder(trim_space(utf8_lossy(output)));
    if (folder.empty()) return std::string(requested);
    return folder + "/" + final_component(requested);
}

}  // namespace nuvrel_core::remotefs
