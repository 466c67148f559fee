/*
 * Works out whether Claude Code and Codex are paid for by subscription or through an API.
 * ClaudeBillingProbe::detect gathers the evidence with blocking calls, and
 * AgentBillingModeDetector::claude then decides from those values alone; codexBillingMode feeds
 * AgentBillingModeDetector::codex in the same way from "auth.json". Evidence that is missing,
 * unreadable or malformed becomes nullopt on the way, so a failed probe weakens the answer, at
 * worst to `unknown`, instead of raising an error. The order of the tests in the two detectors is
 * what settles conflicting evidence.
 */
#include "usage/billing_mode.h"

#include "base/atomic_file.h"
#include "base/json_util.h"
#include "base/path_ops.h"
#include "base/process_runner.h"
#include "base/to_qstring.h"
#include "base/user_account.h"
#include "usage/claude_code_program.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <system_error>

namespace kh {

namespace {

using Json = nlohmann::json;

std::string trimmed(std::string_view text) {
    return toQString(text).trimmed().toStdString();
}

std::string lowered(std::string_view text) {
    return toQString(text).toLower().toStdString();
}

// Absent bytes and undecodable text give the same nullopt, so callers treat a damaged file like a
// missing one.
std::optional<Json> objectOf(const std::optional<std::string>& bytes) {
    if (!bytes) return std::nullopt;
    return json::decodeObject(*bytes, 4u << 20).value;
}

// Links are followed because a command is often installed as a symbolic link; a folder fails the
// test even though it may carry execute permission.
bool isExecutableFile(const std::filesystem::path& path) {
    return pathInfo(path, /*followLink=*/true).type == PathInfo::Type::regular && isExecutableByUs(path);
}

// Covers the Unicode line ends as well as CR and LF. A CRLF pair counts as two breaks, and the
// empty line between them is skipped by the parser.
bool isLineBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == QChar(0x0085) || c == QChar(0x2028) || c == QChar(0x2029) ||
           c == QChar(0x000B) || c == QChar(0x000C);
}

// A trimmed, non-empty string member of `obj`.
std::optional<std::string> trimmedString(const Json& obj, std::string_view key) {
    // A value of blanks only counts as absent, so apiConfiguration goes on to its next source.
    const auto v = json::getString(obj, key);
    if (!v) return std::nullopt;
    std::string t = trimmed(*v);
    if (t.empty()) return std::nullopt;
    return t;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Login-shell probe output

std::string ClaudeShellEnvironmentProbe::script() {
    // The marker is printed first so that parse can skip whatever the shell's start-up files
    // wrote. The URL is an argument of printf and not part of its format, so a "%" in it comes out
    // unchanged. A key variable that is set but empty counts as no credential.
    return "printf '%s\\n' " + std::string(marker) +
           "; printf 'KLH_BASE_URL=%s\\n' \"$ANTHROPIC_BASE_URL\""
           "; if [ -n \"$ANTHROPIC_API_KEY\" ] || [ -n \"$ANTHROPIC_AUTH_TOKEN\" ]; then"
           " printf 'KLH_HAS_CREDENTIAL=1\\n'; else printf 'KLH_HAS_CREDENTIAL=0\\n'; fi";
}

std::optional<ClaudeShellEnvironmentEvidence> ClaudeShellEnvironmentProbe::parse(std::string_view bytes) {
    const QByteArray raw(bytes.data(), static_cast<qsizetype>(bytes.size()));
    const QString text = QString::fromUtf8(raw);
    // fromUtf8 puts replacement characters in place of malformed bytes, so encoding the text again
    // no longer gives the input.
    if (text.toUtf8() != raw) return std::nullopt;  // not valid UTF-8
    const qsizetype at = text.lastIndexOf(toQString(marker));
    if (at < 0) return std::nullopt;
    std::optional<std::string> baseURL;
    std::optional<bool> credential;
    QString line;
    const auto take = [&] {
        if (line.isEmpty()) return;
        if (line.startsWith(QStringLiteral("KLH_BASE_URL="))) {
            // "KLH_BASE_URL=" is 13 characters long, so mid(13) is the value. An unset variable
            // still prints the bare prefix, which ends here as nullopt and not as an empty URL.
            const QString value = line.mid(13).trimmed();
            baseURL = value.isEmpty() ? std::nullopt : std::optional<std::string>(value.toStdString());
        } else if (line == QStringLiteral("KLH_HAS_CREDENTIAL=1")) {
            credential = true;
        } else if (line == QStringLiteral("KLH_HAS_CREDENTIAL=0")) {
            credential = false;
        }
        line.clear();
    };
    // Starts right behind the marker, so the rest of the marker's own line is empty and gets
    // skipped. The marker is plain ASCII, which makes its byte count equal to its length in
    // QChars.
    for (qsizetype i = at + static_cast<qsizetype>(marker.size()); i < text.size(); ++i) {
        if (isLineBreak(text[i]))
            take();
        else
            line += text[i];
    }
    // Handles a last line that ends without a line break.
    take();
    // The script prints the credential line last, so output without it is treated as incomplete
    // and a base URL already read is dropped with it.
    if (!credential) return std::nullopt;
    return ClaudeShellEnvironmentEvidence{baseURL, *credential};
}

APIEndpointClassification plainEndpointClassification(const std::optional<std::string>& baseURL) {
    if (!baseURL) return {"API", std::nullopt};
    std::string url = trimmed(*baseURL);
    if (url.empty()) return {"API", std::nullopt};
    return {"API", std::move(url)};
}

// ---------------------------------------------------------------------------------------------
// Rules

AgentBillingMode AgentBillingModeDetector::claude(const std::optional<std::string>& authStatus,
                                                  bool hasExplicitAPICredential,
                                                  const APIEndpointClassification& endpoint) {
    std::optional<std::string> authMethod;
    std::optional<std::string> subscriptionType;
    if (const auto status = objectOf(authStatus)) {
        if (const auto m = json::getString(*status, "authMethod")) authMethod = lowered(*m);
        // An empty type counts as absent; otherwise it would pass for proof of a subscription
        // below.
        if (const auto t = json::getString(*status, "subscriptionType"); t && !t->empty())
            subscriptionType = *t;
    }
    // An explicit key outranks the login: with a key set, an "oauth" login that names a
    // subscription type still gives `api`.
    if (hasExplicitAPICredential) return AgentBillingMode::api(endpoint);
    // The method was lowered above, so "API_Key" matches here as "api_key".
    if (authMethod && authMethod->find("api") != std::string::npos) return AgentBillingMode::api(endpoint);
    if (authMethod) {
        // A method containing "oauth" is enough without a type; the subscription then has no plan
        // name and shows the account badge.
        if (subscriptionType || authMethod->find("oauth") != std::string::npos)
            return AgentBillingMode::subscription(subscriptionType);
        return AgentBillingMode::unknown();
    }
    // Reached only when the status gave no authMethod string, so the type alone decides.
    if (subscriptionType) return AgentBillingMode::subscription(subscriptionType);
    return AgentBillingMode::unknown();
}

AgentBillingMode AgentBillingModeDetector::codex(const std::optional<std::string>& authJson,
                                                 const std::optional<std::string>& latestPlanType,
                                                 const APIEndpointClassification& endpoint) {
    std::optional<std::string> plan;
    if (latestPlanType && !latestPlanType->empty()) plan = latestPlanType;
    std::string authMode;
    std::string apiKey;
    bool tokenFlag = false;
    if (const auto auth = objectOf(authJson)) {
        if (const auto m = json::getString(*auth, "auth_mode")) authMode = lowered(*m);
        if (const auto k = json::getString(*auth, "OPENAI_API_KEY")) apiKey = trimmed(*k);
        if (const Json* tokens = json::getObject(*auth, "tokens")) {
            const auto id = json::getString(*tokens, "id_token");
            const auto account = json::getString(*tokens, "account_id");
            // Either non-empty field is enough to show a stored login; the values themselves are
            // not examined.
            tokenFlag = (id && !id->empty()) || (account && !account->empty());
        }
    }
    // A recognised auth_mode decides before any stored key or token. With "chatgpt" and an
    // OPENAI_API_KEY both present, the result is a subscription.
    if (authMode == "apikey" || authMode == "api_key" || authMode == "api")
        return AgentBillingMode::api(endpoint);
    if (authMode == "chatgpt") return AgentBillingMode::subscription(plan);
    // Without a recognised mode the key comes before tokens and plan, so a file holding both a key
    // and tokens gives `api`.
    if (!apiKey.empty()) return AgentBillingMode::api(endpoint);
    // A plan from a rate-limit report is enough by itself, even when "auth.json" is missing.
    if (tokenFlag || plan) return AgentBillingMode::subscription(plan);
    return AgentBillingMode::unknown();
}

std::optional<std::string> codexJwtPlanType(std::string_view token, std::string_view claim) {
    const QStringList pieces = toQString(token).split(u'.', Qt::SkipEmptyParts);
    // The claims are the second dot-separated piece of a JWT, so at least two pieces are needed.
    if (pieces.size() < 2) return std::nullopt;
    // JWTs use the URL-safe base64 alphabet without padding, so the two differing characters are
    // mapped back and "=" is added up to a multiple of four: 10 characters get two and become 12.
    QByteArray part = pieces[1].toLatin1();
    part.replace('-', '+').replace('_', '/');
    while (part.size() % 4 != 0)
        part.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(part, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    const auto claims = json::decodeObject(
        std::string_view(decoded.decoded.constData(), static_cast<std::size_t>(decoded.decoded.size())),
        1u << 20);
    if (!claims.value) return std::nullopt;
    const Json* auth = json::getObject(*claims.value, claim);
    if (!auth) return std::nullopt;
    return json::getString(*auth, "chatgpt_plan_type");
}

AgentBillingMode codexBillingMode(const std::filesystem::path& codexHome,
                                  const std::optional<std::string>& latestPlanType,
                                  const APIEndpointClassification& endpoint) {
    // Read once, so the plan claim and the detector's rules see the same contents even if the file
    // is rewritten meanwhile.
    const std::optional<std::string> bytes = readWholeFile(codexHome / "auth.json", 4u << 20);
    std::optional<std::string> plan;
    // A reported plan beats the token's claim; an empty report falls through to the token.
    if (latestPlanType && !latestPlanType->empty()) {
        plan = latestPlanType;
    } else if (const auto auth = objectOf(bytes)) {
        if (const Json* tokens = json::getObject(*auth, "tokens"))
            if (const auto token = json::getString(*tokens, "id_token")) plan = codexJwtPlanType(*token);
    }
    return AgentBillingModeDetector::codex(bytes, plan, endpoint);
}

// ---------------------------------------------------------------------------------------------
// Claude Code evidence

ClaudeBillingEnvironment ClaudeBillingEnvironment::current() {
    // `getenv` and `loginShell` stay unset, which makes the probes use the real process
    // environment and the account's shell. An empty HOME is treated like a missing one.
    ClaudeBillingEnvironment env;
    if (const char* home = std::getenv("HOME"); home && *home) {
        env.home = home;
    } else if (const auto account = currentUserAccount()) {
        env.home = account->home;
    }
    return env;
}

namespace {

std::optional<std::string> envValue(const ClaudeBillingEnvironment& env, const std::string& name) {
    // A supplied function replaces the real environment completely: its nullopt means unset and
    // does not fall back to std::getenv.
    if (env.getenv) return env.getenv(name);
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::optional<std::string> ClaudeBillingProbe::environmentValue(const ClaudeBillingEnvironment& env,
                                                                const std::string& name) {
    return envValue(env, name);
}

std::optional<std::string> ClaudeBillingProbe::loginShellPath(const ClaudeBillingEnvironment& env) {
    std::string shell;
    if (env.loginShell) {
        shell = *env.loginShell;
    } else if (const auto account = currentUserAccount()) {
        shell = account->shell;
    }
    if (shell.empty() || !isExecutableFile(shell)) return std::nullopt;
    // An explicit choice skips the name check below, but it had to be an executable file like any
    // other.
    if (env.loginShell) return shell;  // chosen explicitly
    const std::string name = std::filesystem::path(shell).filename().string();
    if (name == "sh" || name == "bash" || name == "zsh" || name == "ksh" || name == "dash") return shell;
    return std::nullopt;  // fish, nologin and friends do not understand the probe
}

std::optional<std::string> ClaudeBillingProbe::runClaudeAuthStatus(const ClaudeBillingEnvironment& env) {
    const auto claude = ClaudeCodeProgram::find(env);
    if (!claude) return std::nullopt;
    ProcessOptions options;
    options.timeout = env.authStatusTimeout;
    options.maxOutputBytes = 1u << 20;
    const ProcessResult result = runProcess({claude->string(), "auth", "status"}, options);
    // Cut-off output is refused along with failures. The detector then has only the API credential
    // to go by: `api` with one, `unknown` without.
    if (!result.ok() || result.outputTruncated) return std::nullopt;
    return result.out;
}

// Each field is filled separately, in the order process environment, settings file, login shell.
// The base URL may therefore come from the environment and the credential from the settings file.
ClaudeAPIConfiguration ClaudeBillingProbe::apiConfiguration(const ClaudeBillingEnvironment& env) {
    ClaudeAPIConfiguration config;
    const auto fromEnv = [&](const char* name) -> std::optional<std::string> {
        const auto v = envValue(env, name);
        if (!v) return std::nullopt;
        std::string t = trimmed(*v);
        if (t.empty()) return std::nullopt;
        return t;
    };
    config.baseURL = fromEnv("ANTHROPIC_BASE_URL");
    config.hasAPICredential = fromEnv("ANTHROPIC_API_KEY") || fromEnv("ANTHROPIC_AUTH_TOKEN");

    if (const auto settings = objectOf(readWholeFile(env.home / ".claude" / "settings.json", 4u << 20))) {
        if (const Json* vars = json::getObject(*settings, "env")) {
            if (!config.baseURL) config.baseURL = trimmedString(*vars, "ANTHROPIC_BASE_URL");
            if (!config.hasAPICredential)
                config.hasAPICredential =
                    trimmedString(*vars, "ANTHROPIC_API_KEY") || trimmedString(*vars, "ANTHROPIC_AUTH_TOKEN");
        }
    }
    // The login shell is the slow source, so it is started only while a field is still missing.
    // With neither field set, as on a plain subscription, it runs on every call.
    if (config.baseURL && config.hasAPICredential) return config;

    if (const auto evidence = loginShellAPIConfiguration(env)) {
        if (!config.baseURL) config.baseURL = evidence->baseURL;
        // Only a positive finding is taken over, so a shell without a key cannot clear a
        // credential found earlier.
        if (evidence->hasAPICredential) config.hasAPICredential = true;
    }
    return config;
}

std::optional<ClaudeShellEnvironmentEvidence> ClaudeBillingProbe::loginShellAPIConfiguration(
    const ClaudeBillingEnvironment& env) {
    const auto shell = ClaudeBillingProbe::loginShellPath(env);
    if (!shell) return std::nullopt;
    // Standard input is closed, the shell runs in its own process group, and the whole group
    // (with whatever its start-up files left running) is killed at the time limit.
    ProcessOptions options;
    options.timeout = env.shellTimeout;
    options.maxOutputBytes = 1u << 20;
    // "-l" and "-i" make the shell read both its login and its interactive start-up files, since
    // the variables may be exported in either; "-c" runs the script afterwards.
    const ProcessResult result = runProcess({*shell, "-lic", ClaudeShellEnvironmentProbe::script()}, options);
    if (!result.ok()) return std::nullopt;
    return ClaudeShellEnvironmentProbe::parse(result.out);
}

AgentBillingMode ClaudeBillingProbe::detect(const ClaudeBillingEnvironment& env,
                                            const EndpointClassifier& classify) {
    // The steps run one after the other, so their waits add up: at the default limits 10 s for the
    // status command and 3 s for the shell, besides the time ClaudeCodeProgram::find spends on its
    // look-up.
    const auto authStatus = runClaudeAuthStatus(env);
    const ClaudeAPIConfiguration config = apiConfiguration(env);
    // Classified before the mode is known; a subscription or `unknown` result simply drops the
    // endpoint.
    const APIEndpointClassification endpoint =
        classify ? classify(config.baseURL) : plainEndpointClassification(config.baseURL);
    return AgentBillingModeDetector::claude(authStatus, config.hasAPICredential, endpoint);
}

bool ClaudeBillingProbe::isClaudeCodeInstalled(const std::filesystem::path& home) {
    if (isExecutableFile(home / ".local" / "bin" / "claude")) return true;
    // known() returns a remembered path only while it is still executable, so an uninstalled
    // program does not count.
    if (ClaudeCodeProgram::known()) return true;
    std::error_code ec;
    // Its transcripts: Claude Code has run here (from wherever it is installed).
    if (const auto projects = listDirectoryNames(home / ".claude" / "projects");
        projects && !projects->empty())
        return true;
    // The error_code overload reports an unreadable path as false instead of throwing.
    if (std::filesystem::exists("/Applications/Claude.app", ec)) return true;
    if (std::filesystem::exists(home / "Applications" / "Claude.app", ec)) return true;
    // A missing extensions folder sets `ec`, which ends the search with false.
    std::filesystem::directory_iterator it(home / ".vscode" / "extensions", ec);
    if (ec) return false;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        // rfind with position 0 can match only at the start of the name, so this is a prefix test
        // that accepts whatever follows the last hyphen.
        if (it->path().filename().string().rfind("anthropic.claude-code-", 0) == 0) return true;
    }
    return false;
}

}  // namespace kh
