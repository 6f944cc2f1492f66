// How a kind of transport answers each command the actor hands on to it: carried out (by the
// handler installed at start-up, session/command_handlers.hpp) or refused with a text of its own.
// A transport writes one overload of `answer` per command, without a catch-all, and its handler
// table does not build while one is missing: a new command compiles only once every transport
// says what it does with it.
//
//   struct LocalAnswers {
//       static constexpr Answer answer(For<command::ListDirectory>) { return carried(); }
//       static constexpr Answer answer(For<command::ReverseForward>) {
//           return refused("로컬 세션에는 원격 접근을 설정할 수 없습니다");
//       }
//       ...   // one for every command but Write, Resize and Close
//   };
//   static_assert(answers_every_command<LocalAnswers>);
//   kAnswerTable<LocalAnswers>[command.index()].refusal   // at run time, by the command held
//
// Write, Resize and Close are the actor's own: every transport carries them out through its
// write, resize and close.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "session/command.hpp"

namespace nuvrel_core::session {

template <class C>
using For = std::type_identity<C>;

struct Answer {
    enum class Kind { ActorsOwn, Carried, Refused };
    Kind kind = Kind::ActorsOwn;
    std::string_view refusal;  // the text a refused command is answered with
};

constexpr Answer carried() {
    return {Answer::Kind::Carried, {}};
}
constexpr Answer refused(std::string_view text) {
    return {Answer::Kind::Refused, text};
}

template <class C>
concept actors_own = std::same_as<C, command::Write> || std::same_as<C, command::Resize> ||
    std::same_as<C, command::Close>;

template <class Answers, class C>
concept answers_to = actors_own<C> || requires {
    { Answers::answer(For<C>{}) } -> std::same_as<Answer>;
};

template <class Answers, class Commands>
struct answers_every : std::false_type {};
template <class Answers, class... Cs>
struct answers_every<Answers, std::variant<Cs...>>
    : std::bool_constant<(answers_to<Answers, Cs> && ...)> {};

template <class Answers>
concept answers_every_command = answers_every<Answers, SessionCommand>::value;

// The answer of `Answers` to C; names C in the error when there is none.
template <class Answers, class C>
constexpr Answer answer_of() {
    static_assert(answers_to<Answers, C>,
                  "every transport answers every session command: carried() or refused(text)");
    if constexpr (actors_own<C>) {
        return {};
    } else if constexpr (answers_to<Answers, C>) {
        return Answers::answer(For<C>{});
    } else {
        return {};
    }
}

template <class Answers, class Commands>
struct answer_table;
template <class Answers, class... Cs>
struct answer_table<Answers, std::variant<Cs...>> {
    static constexpr std::array<Answer, sizeof...(Cs)> value{answer_of<Answers, Cs>()...};
};

// The answers by the index of the command's alternative.
template <class Answers>
inline constexpr const auto& kAnswerTable = answer_table<Answers, SessionCommand>::value;

}  // namespace nuvrel_core::session
