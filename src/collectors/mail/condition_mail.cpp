/*
 * Decides whether a mail's attachment texts match a condition row, and turns that row's fields
 * into text and back for storage and comparison. Word lists come from ";"-separated text through
 * split_words, and keyword and dismiss_word join them back, so the field table, the setters and
 * equals all work on that text form. The archive password passes through Crypt::stored_form in
 * both constructors and in the field table, and clear_unzip_password turns it back.
 */
#include "collectors/mail/condition_mail.h"

#include "model/crypt.h"
#include "util/text.h"

namespace tavrin {

// Only the ends are stripped; an empty word between two separators is kept. For example ";a;;b;"
// gives "a", "" and "b", which joins back to "a;;b".
std::vector<std::string> split_words(const std::string& text)
{
    const size_t first = text.find_first_not_of(';');
    // Text that is empty or made only of ";" gives no words at all, not one empty word.
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(';');
    const std::string inner = text.substr(first, last - first + 1);
    std::vector<std::string> out;
    size_t pos = 0;
    for (;;) {
        const size_t next = inner.find(';', pos);
        out.push_back(inner.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
        if (next == std::string::npos) break;
        pos = next + 1;
    }
    return out;
}

ConditionMail::ConditionMail(const std::string& keyword_text, const std::string& dismiss_text, std::string prefix_,
                             std::string unzip_password_, std::string output_path_)
    : keywords(split_words(keyword_text)), dismiss_words(split_words(dismiss_text)), prefix(std::move(prefix_)),
      unzip_password(Crypt::stored_form(unzip_password_)), output_path(std::move(output_path_))
{}

ConditionMail::ConditionMail(std::vector<std::string> keywords_, std::vector<std::string> dismiss_words_,
                             std::string prefix_, std::string unzip_password_, std::string output_path_)
    : keywords(std::move(keywords_)), dismiss_words(std::move(dismiss_words_)), prefix(std::move(prefix_)),
      unzip_password(Crypt::stored_form(unzip_password_)), output_path(std::move(output_path_))
{}

// The table is built once, on first use, and shared by all rows. The two word lists are custom
// fields because they are stored as joined text, and reading them goes through the setters, so the
// keyword check applies there too.
const FieldTable& ConditionMail::field_table()
{
    static const FieldTable t =
        Fields<ConditionMail>()
            .custom(
                "keyword", [](const ConditionMail& r) { return Value(r.keyword()); },
                [](ConditionMail& r, const Value& v) { r.set_keyword(field_conv::to_string_value(v, "keyword")); })
            .custom(
                "dismiss_word", [](const ConditionMail& r) { return Value(r.dismiss_word()); },
                [](ConditionMail& r, const Value& v) {
                    r.set_dismiss_word(field_conv::to_string_value(v, "dismiss_word"));
                })
            .text("prefix", &ConditionMail::prefix)
            .secret("unzip_password", &ConditionMail::unzip_password, Crypt::stored_form)
            .text("output_path", &ConditionMail::output_path, check_not_empty);
    return t;
}

std::string ConditionMail::keyword() const { return join(keywords, ";"); }
std::string ConditionMail::dismiss_word() const { return join(dismiss_words, ";"); }

void ConditionMail::set_keyword(const std::string& text)
{
    // Checked before the assignment, so a refused text leaves the old keywords in place.
    check_not_empty(text);
    keywords = split_words(text);
}

// Unlike the keywords, an empty text is accepted here and clears the list.
void ConditionMail::set_dismiss_word(const std::string& text) { dismiss_words = split_words(text); }

std::string ConditionMail::clear_unzip_password() const
{
    if (unzip_password.empty()) return {};
    // a value that does not decrypt was written in clear before passwords were protected
    return Crypt::try_decrypt(unzip_password).value_or(unzip_password);
}

bool ConditionMail::match(const List& targets) const
{
    // Without this, an empty list would leave "all" true below and the first target would match.
    if (keywords.empty()) return false;
    std::vector<std::string> texts;
    for (const auto& t : targets) texts.push_back(t.text());
    for (const auto& word : dismiss_words)
        for (const auto& t : texts)
            // an empty word (from ";;") would reject every mail
            if (!word.empty() && t.find(word) != std::string::npos) return false;
    for (const auto& t : texts) {
        bool all = true;
        // The search is case-sensitive and by substring. With keywords "a" and "b", the targets
        // "a1" and "b1" do not match, while "ab" does. An empty word is found in every text, so it
        // adds no demand.
        for (const auto& word : keywords) all = all && t.find(word) != std::string::npos;
        if (all) return true;
    }
    return false;
}

bool ConditionMail::equals(const Condition& other) const
{
    // A condition of another type gives a null pointer here and so compares unequal.
    auto* o = dynamic_cast<const ConditionMail*>(&other);
    return o && keyword() == o->keyword() && dismiss_word() == o->dismiss_word() && prefix == o->prefix &&
           unzip_password == o->unzip_password && output_path == o->output_path;
}

}  // namespace tavrin
