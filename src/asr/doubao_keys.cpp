#include "asr/doubao_keys.h"

#include "base/text_utf8.h"
#include "platform/credential_store.h"

namespace kh::doubao {

std::string trimKey(std::string_view key) {
    return utf8::trim(key);
}

bool isHeaderSafe(std::string_view value) {
    for (unsigned char c : value) {
        if (c == '\t') continue;
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

namespace {
QCoro::Task<std::string> readKey(CredentialStore& store, const char* account) {
    CredentialRead r = co_await store.read(account);
    if (r.status != CredentialStatus::ok || !r.value) co_return std::string();
    co_return trimKey(*r.value);
}
}  // namespace

QCoro::Task<Keys> loadKeys(CredentialStore& store) {
    Keys keys;
    keys.appKey = co_await readKey(store, CredentialAccounts::doubaoAppKey);
    keys.accessKey = co_await readKey(store, CredentialAccounts::doubaoAccessKey);
    co_return keys;
}

}  // namespace kh::doubao
