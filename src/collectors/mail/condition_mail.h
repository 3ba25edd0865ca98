#pragma once
// A Mail task's condition row: which attachments it takes (keywords, dismiss words) and
// where they go (output folder, name prefix, archive password).
#include <string>
#include <vector>

#include "model/condition.h"

namespace tavrin {

class ConditionMail : public Condition {
    TAVRIN_RECORD(ConditionMail)
public:
    ConditionMail() = default;
    // Keywords and dismiss words as ";"-separated text.
    ConditionMail(const std::string& keyword_text, const std::string& dismiss_text, std::string prefix_ = {},
                  std::string unzip_password_ = {}, std::string output_path_ = {});
    // The same with lists of words, taken as they are.
    ConditionMail(std::vector<std::string> keywords_, std::vector<std::string> dismiss_words_, std::string prefix_ = {},
                  std::string unzip_password_ = {}, std::string output_path_ = {});

    std::vector<std::string> keywords;
    std::vector<std::string> dismiss_words;
    std::string prefix;
    // The protected form; a value in clear (an older task or an imported rule file) is
    // protected on the way in.
    std::string unzip_password;
    std::string output_path;

    std::string keyword() const;
    std::string dismiss_word() const;
    // Refuses an empty text with "不能为空！"; strips ";" at both ends and splits at every ";".
    void set_keyword(const std::string& text);
    void set_dismiss_word(const std::string& text);
    // The password in clear, for the extraction.
    std::string clear_unzip_password() const;

    // Every keyword in one target, and no dismiss word in any target.
    bool match(const List& targets) const override;
    bool equals(const Condition& other) const override;
};

using ConditionMailPtr = std::shared_ptr<ConditionMail>;

// ";"-separated words: leading and trailing ";" stripped, then split at every ";".
std::vector<std::string> split_words(const std::string& text);

}  // namespace tavrin
