// ThreadSanitizer does not model atomic_thread_fence, which asio's reference
// count of type-erased executors relies on (release decrement, acquire fence,
// delete). The resulting report about deleting a shared executor is false;
// everything else stays checked.
extern "C" const char* __tsan_default_suppressions() {
    return "race:boost::asio::execution::detail::shared_target_executor::impl\n";
}
