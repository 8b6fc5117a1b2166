#include <gtest/gtest.h>

#include <clocale>

#include "tools/Probix/viewmodel/Property.h"

namespace {

struct Counter {
    int calls = 0;
    std::wstring last;
    void OnChanged(PropertyBag*, PropertyChangedEventArgs* args) {
        ++calls;
        last = args->PropertyName;
    }
};

TEST(PropertyTest, ValueTexts) {
    int32_t i = 0;
    float f = 0;
    uint8_t b = 0;
    struct Case {
        const wchar_t* metadata;
        int kind;  // 0 int, 1 float, 2 bool
        double value;
        const wchar_t* text;
    };
    const Case cases[] = {
            {L"Values=No,Yes", 2, 1, L"Yes"},
            {L"Values=No,Yes", 2, 0, L"No"},
            {L"Values=A,B,C", 0, 3, L"??"},
            {L"Values=A,B,C|OutOfRange=none", 0, -1, L"none"},
            {L"Values=Red,Green|Values=Blue", 0, 2, L"Blue"},
            {L"Units=Hz", 0, 1000, L"1000Hz"},
            {L"Formatter=%0.1fm/min", 1, 12.34, L"12.3m/min"},
            {L"ValueAt=0,Off,1,On|Units=Hz", 0, 1, L"On"},
            {L"ValueAt=0,Off,1|Units=Hz", 0, 1, L"1Hz"},
    };
    // A locale with a decimal comma, where the machine has one.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    for (const Case& c : cases) {
        Property p(L"P", c.metadata);
        if (c.kind == 0) i = int32_t(c.value), p.Value.Bind(TaggedValue::ByRef | TaggedValue::Int32, &i);
        if (c.kind == 1) f = float(c.value), p.Value.Bind(TaggedValue::ByRef | TaggedValue::Float32, &f);
        if (c.kind == 2) b = uint8_t(c.value), p.Value.Bind(TaggedValue::ByRef | TaggedValue::Bool, &b);
        EXPECT_EQ(p.GetValueText(), c.text) << c.metadata;
        if (std::wstring(c.metadata).starts_with(L"ValueAt=0,Off,1,On")) {
            EXPECT_EQ(p.GetUnits(), L"");
        }
    }
    std::setlocale(LC_NUMERIC, "C");
}

TEST(PropertyTest, MetadataItemsAndClamping) {
    Property p(L"Exposure", L"Flag|Other=| Order = 5 |MinValue=1|MaxValue=100|");
    EXPECT_EQ(p.Metadata[L"Flag"], L"1");
    EXPECT_EQ(p.Metadata[L"Other"], L"1");
    EXPECT_EQ(p.Metadata[L" Order"], L"5 ");
    int32_t v = 50;
    p.Value.Bind(TaggedValue::ByRef | TaggedValue::Int32, &v);
    EXPECT_FALSE(p.SetValue(20)) << "not settable";
    EXPECT_EQ(v, 50);
    p.Settable = true;
    PropertyBag bag;
    Counter counter;
    bag.PropertyChanged.Subscribe(&counter, &Counter::OnChanged);
    auto* owned = new Property(L"Exposure", L"MinValue=1|MaxValue=100");
    owned->Value.Bind(TaggedValue::ByRef | TaggedValue::Int32, &v);
    owned->Settable = true;
    bag.Add(owned);
    EXPECT_TRUE(owned->SetValue(150));
    EXPECT_EQ(v, 100);
    EXPECT_TRUE(owned->SetValue(0));
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(owned->SetValue(100));
    EXPECT_FALSE(owned->SetValue(100)) << "unchanged after the first notification";
    EXPECT_EQ(counter.calls, 3);
    EXPECT_EQ(counter.last, L"Exposure");
}

TEST(PropertyBagTest, FindPrefersTheExactName) {
    PropertyBag bag;
    auto* lower = new Property(L"linerate", L"");
    auto* exact = new Property(L"LineRate", L"");
    bag.Add(lower);
    bag.Add(exact);
    EXPECT_EQ(bag.Find(L"LineRate"), exact);
    EXPECT_EQ(bag.Find(L"linerate"), lower);
    EXPECT_NE(bag.Find(L"LINERATE"), nullptr);
    EXPECT_EQ(bag.Find(L"Rate"), nullptr);
    bag.DeleteAll();
    EXPECT_EQ(bag.Find(L"LineRate"), nullptr);
}

}  // namespace
