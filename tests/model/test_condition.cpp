#include <gtest/gtest.h>

#include "model/condition.h"

using namespace tavrin;

namespace {

// A row that accepts targets holding its key, and counts how often it was asked.
class KeyRow : public Condition {
public:
    explicit KeyRow(std::string k) : key(std::move(k)) {}
    std::string class_name() const override { return "KeyRow"; }
    const FieldTable& fields() const override
    {
        static const FieldTable t = Fields<KeyRow>().text("key", &KeyRow::key);
        return t;
    }
    bool match(const List& targets) const override
    {
        ++asked;
        for (const auto& t : targets)
            if (t.text() == key) return true;
        return false;
    }
    std::string key;
    mutable int asked = 0;
};

class PlainRow : public Condition {
public:
    std::string class_name() const override { return "PlainRow"; }
    const FieldTable& fields() const override
    {
        static const FieldTable t;
        return t;
    }
};

}  // namespace

TEST(MatchConditions, FirstMatchingRowWins)
{
    auto a = std::make_shared<KeyRow>("x");
    auto b = std::make_shared<KeyRow>("y");
    auto c = std::make_shared<KeyRow>("y");
    std::vector<ConditionPtr> rows = {a, b, c};
    EXPECT_EQ(match_conditions(rows, {Value("y")}), b);
    EXPECT_EQ(c->asked, 0);
    EXPECT_EQ(match_conditions(rows, {Value("z")}), nullptr);
}

TEST(MatchConditions, EmptyInputsAskNoRow)
{
    auto a = std::make_shared<KeyRow>("x");
    EXPECT_EQ(match_conditions({a}, {}), nullptr);
    EXPECT_EQ(match_conditions({}, {Value("x")}), nullptr);
    EXPECT_EQ(a->asked, 0);
}

TEST(MatchConditions, BaseRowNeverMatches)
{
    auto plain = std::make_shared<PlainRow>();
    EXPECT_FALSE(plain->match({Value("anything")}));
    EXPECT_EQ(match_conditions({plain}, {Value("anything")}), nullptr);
}

TEST(Conditions, RequiredTextRefusesEmpty)
{
    EXPECT_THROW(check_not_empty(""), ValidationError);
    try {
        check_not_empty("");
    } catch (const ValidationError& e) {
        EXPECT_STREQ(e.what(), "不能为空！");
    }
    EXPECT_NO_THROW(check_not_empty("x"));
}
