#include "acars/crewcentre/seal.hpp"

#include <cstdlib>
#include <system_error>

#include <sys/stat.h>

#include "acars/common/errors.hpp"
#include "acars/common/files.hpp"
#include "acars/common/text.hpp"
#include "acars/crewcentre/vault.hpp"

namespace acars::crewcentre {

namespace fs = std::filesystem;

namespace {

// Fixed for the build: files sealed under one value do not open under another.
constexpr std::string_view kSupportInfo = "norvane-acars flog support v2";
static_assert(kSupportInfo.size() == 29);

constexpr std::string_view kLocalAad = "local";
constexpr std::string_view kSupportAad = "support";
constexpr std::size_t kLegacyNonce = 16;
constexpr std::size_t kLegacyTag = 32;

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string compact(const Json& v) { return to_text(v, kStoreTextForm); }

// A JSON object from UTF-8 text, or nullopt.
std::optional<Json> parse_object(std::string_view text) {
  if (!utf8_valid(text)) return std::nullopt;
  try {
    Json v = parse_json(text);
    if (v.is_object()) return v;
  } catch (const Error&) {
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::string be32(std::uint32_t n) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<char>((n >> (24 - 8 * i)) & 0xff);
  return out;
}

std::uint32_t read_be32(std::string_view b) {
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i)
    n = (n << 8) | static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
  return n;
}

std::string be64(std::uint64_t n) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<char>((n >> (56 - 8 * i)) & 0xff);
  return out;
}

// nonce || AES-256-GCM(plaintext) under a fresh random nonce.
std::string seal_box(std::string_view key, std::string_view plaintext, std::string_view aad) {
  std::string nonce = random_bytes(kNonce);
  return nonce + aes256gcm_seal(key, nonce, plaintext, aad);
}

std::optional<std::string> open_box(std::string_view key, std::string_view box,
                                    std::string_view aad) {
  if (box.size() < kNonce + kGcmTagSize) return std::nullopt;
  return aes256gcm_open(key, box.substr(0, kNonce), box.substr(kNonce), aad);
}

std::string support_wrap_key(std::string_view shared, std::string_view epk,
                             std::string_view support_public) {
  std::string salt(epk);
  salt.append(support_public);
  return hkdf_sha256(shared, salt, kSupportInfo, 32);
}

// The header object of a header line, or nullopt.
std::optional<Json> header_object(std::string_view line) {
  auto decoded = base64_decode(strip(line));
  if (!decoded) return std::nullopt;
  return parse_object(*decoded);
}

std::optional<std::string> b64_member(const Json& obj, std::string_view key) {
  auto text = opt_string(obj, key);
  if (!text) return std::nullopt;
  return base64_decode(*text);
}

std::string legacy_keystream(std::string_view key, std::string_view nonce, std::size_t length) {
  std::string stream;
  stream.reserve(length + kSha256Size);
  for (std::uint64_t counter = 0; stream.size() < length; ++counter) {
    std::string block(key);
    block.append(nonce);
    block.append(be64(counter));
    stream.append(sha256(block));
    secure_zero(block);
  }
  stream.resize(length);
  return stream;
}

}  // namespace

std::string encrypt_store(const Json& record, std::string_view store_key) {
  std::string body = compact(record);
  return encrypt_store_text(body, store_key);
}

std::string encrypt_store_text(std::string& body, std::string_view store_key) {
  SecretBytes key = derive(store_key, "store");
  std::string sealed = seal_box(key.view(), body, kStoreMagic);
  secure_zero(body);
  std::string out(kStoreMagic);
  out.append(base64_encode(sealed));
  out.push_back('\n');
  return out;
}

std::optional<Json> decrypt_store(std::string_view bytes, std::string_view store_key) {
  if (!starts_with(bytes, kStoreMagic)) return std::nullopt;
  auto sealed = base64_decode(strip(bytes.substr(kStoreMagic.size())));
  if (!sealed) return std::nullopt;
  SecretBytes key = derive(store_key, "store");
  auto plain = open_box(key.view(), *sealed, kStoreMagic);
  if (!plain) return std::nullopt;
  auto record = parse_object(*plain);
  secure_zero(*plain);
  return record;
}

LogHeader log_header(std::string_view file_key, std::string_view store_key,
                     std::optional<std::string_view> support_public) {
  LogHeader out;
  out.file_id = random_bytes(kFileIdSize);
  SecretBytes log_key = derive(store_key, "log");
  Json header = Json::object();
  header["v"] = 2;
  header["id"] = base64_encode(out.file_id);
  header["local"] =
      base64_encode(seal_box(log_key.view(), file_key, std::string(kLocalAad) + out.file_id));
  if (support_public && support_public->size() == kX25519KeySize) {
    try {
      X25519KeyPair eph = x25519_generate();
      std::string shared = x25519_shared(eph.private_key, *support_public);
      std::string wrap = support_wrap_key(shared, eph.public_key, *support_public);
      Json support = Json::object();
      support["kid"] = support_key_id(*support_public);
      support["epk"] = base64_encode(eph.public_key);
      support["box"] =
          base64_encode(seal_box(wrap, file_key, std::string(kSupportAad) + out.file_id));
      header["support"] = std::move(support);
      secure_zero(shared);
      secure_zero(wrap);
      secure_zero(eph.private_key);
    } catch (const CryptoError&) {
      // A support key that OpenSSL refuses: the log is still written, without the support copy.
    }
  }
  out.line = base64_encode(compact(header));
  out.line.push_back('\n');
  return out;
}

std::optional<OpenedHeader> open_header_local(std::string_view header_line,
                                              std::string_view store_key) {
  auto header = header_object(header_line);
  if (!header) return std::nullopt;
  auto id = b64_member(*header, "id");
  auto local = b64_member(*header, "local");
  if (!id || !local) return std::nullopt;
  SecretBytes log_key = derive(store_key, "log");
  auto file_key = open_box(log_key.view(), *local, std::string(kLocalAad) + *id);
  if (!file_key || file_key->size() != kFileKeySize) return std::nullopt;
  return OpenedHeader{std::move(*id), SecretBytes(std::move(*file_key))};
}

std::optional<OpenedHeader> open_header_support(std::string_view header_line,
                                                std::string_view support_private) {
  auto header = header_object(header_line);
  if (!header || !header->contains("support") || !(*header)["support"].is_object())
    return std::nullopt;
  const Json& support = (*header)["support"];
  auto id = b64_member(*header, "id");
  auto epk = b64_member(support, "epk");
  auto box = b64_member(support, "box");
  if (!id || !epk || !box) return std::nullopt;
  try {
    std::string own_public = x25519_public_from_private(support_private);
    std::string shared = x25519_shared(support_private, *epk);
    std::string wrap = support_wrap_key(shared, *epk, own_public);
    secure_zero(shared);
    auto file_key = open_box(wrap, *box, std::string(kSupportAad) + *id);
    secure_zero(wrap);
    if (!file_key || file_key->size() != kFileKeySize) return std::nullopt;
    return OpenedHeader{std::move(*id), SecretBytes(std::move(*file_key))};
  } catch (const CryptoError&) {
    return std::nullopt;
  }
}

std::string encrypt_line(std::string_view text, std::string_view file_key, std::string_view file_id,
                         std::uint32_t number) {
  std::string num = be32(number);
  std::string nonce = random_bytes(kNonce);
  std::string aad(file_id);
  aad.append(num);
  std::string row = num + nonce + aes256gcm_seal(file_key, nonce, text, aad);
  std::string out = base64_encode(row);
  out.push_back('\n');
  return out;
}

LogText decrypt_lines(const std::vector<std::string_view>& rows, std::string_view file_key,
                      std::string_view file_id) {
  LogText out;
  std::int64_t expected = 0;
  for (std::string_view raw : rows) {
    std::string_view row = strip(raw);
    if (row.empty()) continue;
    auto bytes = base64_decode(row);
    std::optional<std::string> text;
    std::uint32_t number = 0;
    if (bytes && bytes->size() >= 4 + kNonce + kGcmTagSize) {
      std::string_view b = *bytes;
      number = read_be32(b.substr(0, 4));
      std::string aad(file_id);
      aad.append(b.substr(0, 4));
      text = aes256gcm_open(file_key, b.substr(4, kNonce), b.substr(4 + kNonce), aad);
      if (text && !utf8_valid(*text)) text.reset();
    }
    if (!text) {
      ++out.problems;
      out.closed = false;
      continue;
    }
    std::int64_t gap = static_cast<std::int64_t>(number) - expected;
    out.problems += static_cast<int>(gap < 0 ? -gap : gap);
    expected = static_cast<std::int64_t>(number) + 1;
    if (*text == kEndMark) {
      out.closed = true;
    } else {
      out.closed = false;
      out.lines.push_back(std::move(*text));
    }
  }
  return out;
}

std::optional<LogText> read_log(std::string_view bytes, std::optional<std::string_view> store_key,
                                std::optional<std::string_view> support_private) {
  if (!starts_with(bytes, kLogMagic)) return std::nullopt;
  std::string_view rest = bytes.substr(kLogMagic.size());
  std::vector<std::string_view> rows;
  for (;;) {
    auto nl = rest.find('\n');
    rows.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  std::optional<OpenedHeader> header;
  if (store_key) header = open_header_local(rows.front(), *store_key);
  if (!header && support_private) header = open_header_support(rows.front(), *support_private);
  if (!header) return std::nullopt;
  rows.erase(rows.begin());
  return decrypt_lines(rows, header->file_key.view(), header->file_id);
}

std::string support_key_id(std::string_view public_key) {
  return hex_encode(sha256(public_key)).substr(0, 16);
}

X25519KeyPair new_support_key() { return x25519_generate(); }

std::optional<Json> unseal(std::string_view bytes, std::string_view store_key) {
  if (!starts_with(bytes, kSealMagic)) return std::nullopt;
  auto raw = base64_decode(strip(bytes.substr(kSealMagic.size())));
  if (!raw || raw->size() < kLegacyTag + kLegacyNonce) return std::nullopt;
  std::string_view all = *raw;
  std::string_view body = all.substr(0, all.size() - kLegacyTag);
  std::string_view tag = all.substr(body.size());
  std::string mac_input(kSealMagic);
  mac_input.append(body);
  if (!constant_time_equal(hmac_sha256(store_key, mac_input), tag)) return std::nullopt;
  std::string_view nonce = body.substr(0, kLegacyNonce);
  std::string_view scrambled = body.substr(kLegacyNonce);
  std::string stream = legacy_keystream(store_key, nonce, scrambled.size());
  std::string plain(scrambled);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(plain[i] ^ stream[i]);
  secure_zero(stream);
  auto record = parse_object(plain);
  secure_zero(plain);
  return record;
}

std::vector<std::string> read_legacy_log(std::string_view bytes, std::string_view store_key) {
  std::vector<std::string> out;
  if (!starts_with(bytes, kSealMagic)) return out;
  std::string_view rest = bytes.substr(kSealMagic.size());
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view row = strip(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (row.empty()) continue;
    std::string record(kSealMagic);
    record.append(row);
    if (auto obj = unseal(record, store_key)) {
      if (auto line = opt_string(*obj, "l")) out.push_back(std::move(*line));
    }
  }
  return out;
}

std::optional<StoreRead> read_any(const fs::path& path, std::optional<std::string_view> store_key,
                                  std::optional<double> written_before) {
  std::string bytes;
  try {
    bytes = read_text(path);
  } catch (const Error&) {
    return std::nullopt;
  }
  StoreRead out;
  if (store_key) {
    if (starts_with(bytes, kStoreMagic)) {
      out.record = decrypt_store(bytes, *store_key);
      return out;
    }
    if (starts_with(bytes, kSealMagic)) {
      out.record = unseal(bytes, *store_key);
      out.old = true;
      return out;
    }
    if (!written_before) return out;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    double mtime =
        static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    // A plain file newer than the key was not written by this program before it had one.
    if (mtime > *written_before) return out;
    out.record = parse_object(bytes);
    out.old = out.record.has_value();
    return out;
  }
  out.record = parse_object(bytes);
  return out;
}

void write_store_file(const fs::path& path, const Json& record,
                      std::optional<std::string_view> store_key) {
  std::string content;
  if (store_key) {
    content = encrypt_store(record, *store_key);
  } else {
    try {
      content = record.dump(1);
    } catch (const nlohmann::json::exception& e) {
      throw BadValue(std::string("record cannot be written as JSON: ") + e.what());
    }
  }
  write_store_content(path, content);
}

void write_store_content(const fs::path& path, const std::string& content) {
  std::error_code ec;
  if (!path.parent_path().empty()) fs::create_directories(path.parent_path(), ec);
  if (ec)
    throw SystemFailure("creating " + path.parent_path().string() + ": " + ec.message(),
                        ec.value());
  AtomicWriteOptions opts;
  opts.owner_only = true;
  atomic_write(path, content, opts);
}

}  // namespace acars::crewcentre
