/*
 * Checks the event list and the two kinds of wait handle the link classes are built on. The
 * listeners write into one shared list, so the order of calls can be compared as text, and the
 * handles are tested with zero-length waits that show their state without blocking.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "detectors/link/EventSource.h"
#include "detectors/link/WaitHandle.h"

namespace {

struct Args {
    int value;
};

struct Listener {
    std::vector<std::string>* calls;
    void First(int* sender, Args* args) { calls->push_back("first " + std::to_string(*sender + args->value)); }
    void Second(int*, Args* args) { calls->push_back("second " + std::to_string(args->value)); }
};

TEST(EventSourceTest, RaisesEveryHandlerInSubscriptionOrder) {
    std::vector<std::string> calls;
    Listener a{&calls}, b{&calls};
    EventSource<int*, Args*> source;
    int sender = 10;
    Args args{5};
    source.Raise(&sender, &args);  // nobody listens: nothing happens
    EXPECT_TRUE(calls.empty());

    source.Subscribe(&a, &Listener::Second);
    source.Subscribe(&b, &Listener::First);
    source.Subscribe(&a, &Listener::Second);  // the same owner twice: two handlers
    source.Raise(&sender, &args);
    // The second entry is 10 from the sender plus 5 from the arguments, which shows that both
    // pointers reach the handler.
    EXPECT_EQ(calls, (std::vector<std::string>{"second 5", "first 15", "second 5"}));

    calls.clear();
    source.Unsubscribe(&a, &Listener::Second);  // only the first matching handler goes
    source.Unsubscribe(&b, &Listener::Second);  // no such handler: nothing happens
    EXPECT_EQ(source.Count(), 2u);
    source.Raise(&sender, &args);
    // Had the later of the two equal handlers gone, "second 5" would come first here.
    EXPECT_EQ(calls, (std::vector<std::string>{"first 15", "second 5"}));
}

TEST(WaitHandleTest, ManualStaysSignalledAutoReleasesOneWait) {
    Utils::ManualResetEvent manual;
    Utils::AutoResetEvent automatic;
    EXPECT_EQ(manual.Handle(), nullptr);
    plat::EventObject* m = manual.Create();
    plat::EventObject* a = automatic.Create();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(manual.Handle(), m);
    EXPECT_EQ(m->Wait(0), plat::WAIT_TIMEOUT_RESULT);  // starts non-signalled
    EXPECT_EQ(a->Wait(0), plat::WAIT_TIMEOUT_RESULT);

    std::thread signaller([&] {
        m->Set();
        a->Set();
    });
    // Both events are set before the waits below, so no result depends on thread timing.
    signaller.join();
    EXPECT_EQ(m->Wait(1000), plat::WAIT_OBJECT_0);
    EXPECT_EQ(m->Wait(0), plat::WAIT_OBJECT_0);  // until reset
    m->Reset();
    EXPECT_EQ(m->Wait(0), plat::WAIT_TIMEOUT_RESULT);
    EXPECT_EQ(a->Wait(1000), plat::WAIT_OBJECT_0);
    // The successful wait just before used up the signal; the manual event above needed Reset()
    // for that.
    EXPECT_EQ(a->Wait(0), plat::WAIT_TIMEOUT_RESULT);  // back to non-signalled by itself
}

}  // namespace
