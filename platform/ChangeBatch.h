#pragma once

#include <functional>
#include <utility>

namespace veltrano {

// Coalesces a controller's change notifications into one per public operation or event, so that
// an observer never sees (nor re-enters) an operation half done. Outside any scope a change is
// announced at once; inside, once when the outermost scope ends.
//
//     void Controller::start() { const auto scope = m_changes.scope(); ...; m_changes.mark(); ... }
class ChangeBatch {
public:
    explicit ChangeBatch(std::function<void()> announce) : m_announce(std::move(announce)) {}
    ChangeBatch(const ChangeBatch &) = delete;
    ChangeBatch &operator=(const ChangeBatch &) = delete;

    class Scope {
    public:
        explicit Scope(ChangeBatch &batch) : m_batch(&batch) { ++batch.m_depth; }
        ~Scope() { m_batch->leave(); }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        ChangeBatch *m_batch;
    };

    [[nodiscard]] Scope scope() { return Scope(*this); }

    void mark()
    {
        if (m_depth > 0)
            m_pending = true;
        else
            m_announce();
    }

    // Stores `value` in a published field and marks a change only when it differs.
    template <typename T, typename U> void publish(T &field, U &&value)
    {
        if (field == value)
            return;
        field = std::forward<U>(value);
        mark();
    }

private:
    void leave()
    {
        if (--m_depth == 0 && std::exchange(m_pending, false))
            m_announce(); // last: the announcement may destroy the owner
    }

    std::function<void()> m_announce;
    int m_depth = 0;
    bool m_pending = false;
};

} // namespace veltrano
