#pragma once
// The coroutine type of the core: every asynchronous function returns Task<T>
// (an asio::awaitable on the runtime's executor) and is started with
// Runtime::spawn or co_awaited from another task.
//
// g++ 12 pitfall: a temporary lambda with by-value captures (or any temporary
// aggregate, `Foo{...}`) inside a co_await expression is destroyed twice,
// which corrupts the heap. Name it first:
//   auto job = [path = std::move(path)] { return read(path); };   // fine
//   co_await spawn_blocking(std::move(job));
//   co_await spawn_blocking([p = path] { ... });                    // double free
// Lambdas capturing only by reference ([&]) and ordinary class temporaries
// (std::string("x"), shared_ptr) are not affected.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nuvrel_core::runtime {

namespace asio = boost::asio;

using Executor = asio::any_io_executor;

template <class T = void>
using Task = asio::awaitable<T>;

}  // namespace nuvrel_core::runtime
