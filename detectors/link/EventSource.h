#pragma once
// The tool's event pattern: a sender holds one EventSource per event; each subscriber is an
// object plus one of its member functions. No lock: subscriptions happen before the raising
// thread starts, the one unsubscription after it has stopped.
#include <cstddef>
#include <cstdint>
#include <map>

template <class Sender, class Args>
class EventHandlerBase {
public:
    virtual void Invoke(Sender sender, Args args) = 0;

protected:
    ~EventHandlerBase() = default;
};

template <class Owner, class Sender, class Args>
class EventHandler final : public EventHandlerBase<Sender, Args> {
public:
    using Method = void (Owner::*)(Sender, Args);
    EventHandler(Owner* owner, Method method) : owner_(owner), method_(method) {}
    void Invoke(Sender sender, Args args) override { (owner_->*method_)(sender, args); }
    bool Holds(const Owner* owner, Method method) const {
        return owner_ == owner && method_ == method;
    }

private:
    Owner* owner_;
    Method method_;
};

// The same pair for the property events of the property bags.
template <class Sender, class Args>
class PropertyEventHandlerBase {
public:
    virtual void Invoke(Sender sender, Args args) = 0;

protected:
    ~PropertyEventHandlerBase() = default;
};

template <class Owner, class Sender, class Args>
class PropertyEventHandler final : public PropertyEventHandlerBase<Sender, Args> {
public:
    using Method = void (Owner::*)(Sender, Args);
    PropertyEventHandler(Owner* owner, Method method) : owner_(owner), method_(method) {}
    void Invoke(Sender sender, Args args) override { (owner_->*method_)(sender, args); }

private:
    Owner* owner_;
    Method method_;
};

template <class Sender, class Args>
class EventSource {
public:
    EventSource() = default;
    ~EventSource() { Clear(); }
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

    template <class Owner>
    void Subscribe(Owner* owner, void (Owner::*method)(Sender, Args)) {
        auto* handler = new Entry<Owner>(owner, method);
        auto [it, inserted] = handlers_.try_emplace(next_, handler);
        if (!inserted) {
            delete it->second;
            it->second = handler;
        }
        ++next_;
    }

    template <class Owner>
    void Unsubscribe(Owner* owner, void (Owner::*method)(Sender, Args)) {
        for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
            auto* entry = dynamic_cast<Entry<Owner>*>(it->second);
            if (entry && entry->handler.Holds(owner, method)) {
                delete entry;
                handlers_.erase(it);
                return;
            }
        }
    }

    // Every handler in subscription order, on the calling thread.
    void Raise(Sender sender, Args args) const {
        for (const auto& [number, entry] : handlers_) entry->Invoke(sender, args);
    }

    size_t Count() const { return handlers_.size(); }

private:
    // Owns one handler; the handler base has no virtual destructor, this holder has.
    struct Holder {
        virtual ~Holder() = default;
        virtual void Invoke(Sender sender, Args args) = 0;
    };
    template <class Owner>
    struct Entry final : Holder {
        Entry(Owner* owner, void (Owner::*method)(Sender, Args)) : handler(owner, method) {}
        void Invoke(Sender sender, Args args) override {
            static_cast<EventHandlerBase<Sender, Args>&>(handler).Invoke(sender, args);
        }
        EventHandler<Owner, Sender, Args> handler;
    };

    void Clear() {
        for (auto& [number, entry] : handlers_) delete entry;
        handlers_.clear();
    }

    std::map<uint32_t, Holder*> handlers_;
    uint32_t next_ = 0;
};
