#pragma once
// The coroutine type of the core: every asynchronous function returns Task<T>
// (an asio::awaitable on the runtime's executor) and is started with
// Runtime::spawn or co_awaited from another task.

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
