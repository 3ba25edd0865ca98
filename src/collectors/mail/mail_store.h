#pragma once
// One fetched mail on its way to disk. A Mail task may replace the store by a plug-in
// (load_module): a shared library exporting `tavrin_create_mail_store`, which returns a
// new object of a class derived from this one.
namespace tavrin {

class MailStore {
public:
    virtual ~MailStore() = default;
};

}  // namespace tavrin
