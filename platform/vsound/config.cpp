// The host's configuration file (ZAVO_VSOUND): one statement a line, '#' starts a comment, names in double quotes.
//
//   card "Name" [layout=newer|older] [mux=yes|no] [wavein="Capture device name"]
//   input "Name" [type=mic|line|analog] [jack=mic|line] [boost] [agc] [nomute] [loopback]
//                [wav=PATH [loop]] [sine=HZ] [noise] [amp=PEAK]
//   output "Name" [headphones] [wav=PATH]
//   default capture|render "Name" [console|communications|all]
//
// Relative WAV paths are taken from the configuration file's folder. A WAV input that cannot be played is
// silent, with one debugger-output line; the rest of the configuration stands.
#include <cstdlib>
#include <sstream>

#include "platform/vsound/local_file.h"
#include "platform/vsound/model.h"
#include "platform/win/system.h"
#include "platform/win/text.h"

namespace vsound {

namespace {

// Where the sound of an input comes from. A non-empty wav takes precedence: Apply looks at the
// generator fields only when wav is empty. With no source setting at all the input is silent.
struct SInputFeed {
    std::string wav;
    bool bLoop = false;
    EGenerator generator = EGenerator::Silence;
    // The amplitude is a peak on the 16-bit sample scale, so 8000 is about a quarter of full
    // scale.
    double fFrequency = 1000.0, fAmplitude = 8000.0;
};

// A default is kept by name while parsing, since its statement may stand above the card that holds
// the endpoint. Apply looks the name up once the whole text has been read.
struct SDefault {
    EFlow flow;
    std::u16string name;
    int nRole; // -1: every role
};

// feeds runs parallel to cards: feeds[c][i] is the source of cards[c].inputs[i]. Parse adds to
// both in step and Apply uses one index for both, so neither may grow without the other.
struct SConfig {
    std::vector<SCardDesc> cards;
    std::vector<std::vector<SInputFeed>> feeds;
    std::vector<SDefault> defaults;
};

bool Tokenize(const std::string& line, std::vector<std::string>* pTokens, std::string* pError)
{
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        // Reached only where a token would start, so a '#' within a word or within quotes is kept:
        // mic#2 stays one token.
        if (line[i] == '#') break;
        std::string token;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            if (line[i] == '"') {
                // There is no escape character: the next quote ends the text, so a name cannot
                // contain one.
                const size_t nEnd = line.find('"', i + 1);
                if (nEnd == std::string::npos) {
                    *pError = "unterminated quote";
                    return false;
                }
                token += line.substr(i + 1, nEnd - i - 1);
                // The loop goes on behind the closing quote, so text that touches it joins the
                // same token: "Mic"1 becomes Mic1.
                i = nEnd + 1;
            } else {
                token += line[i++];
            }
        }
        pTokens->push_back(token);
    }
    return true;
}

// Accepts a text that strtod consumes whole and whose value lies in [0, 1000000). 440Hz fails on
// the left-over letters, and NaN and infinity fail the comparisons. pOut is written even on
// failure, which is why ParseInput passes a scratch variable.
bool ParseNumber(const std::string& text, double* pOut)
{
    char* pEnd = nullptr;
    *pOut = std::strtod(text.c_str(), &pEnd);
    // The empty text needs its own test: strtod converts nothing there and still leaves pEnd on
    // the terminator.
    return pEnd && *pEnd == 0 && !text.empty() && *pOut >= 0 && *pOut < 1e6;
}

// Applies the settings from left to right; the caller has made sure that t[1] exists. A later
// setting overrides an earlier one, so order counts: "jack=mic type=line" ends with the line
// connector, "type=line jack=mic" with the microphone.
bool ParseInput(const std::vector<std::string>& t, SInputDesc* pIn, SInputFeed* pFeed, std::string* pError)
{
    pIn->name = platform::Utf8ToUtf16(t[1]);
    for (size_t i = 2; i < t.size(); ++i) {
        const std::string& a = t[i];
        const size_t nEq = a.find('=');
        // Without an '=' the key is the whole token and the value is empty, so a bare wav ends in
        // the error branch just as "wav=" does.
        const std::string key = a.substr(0, nEq);
        const std::string value = nEq == std::string::npos ? "" : a.substr(nEq + 1);
        double f = 0;
        if (a == "type=mic") {
            // The jack stays as it is here, while the line and analog types also set it.
            pIn->nLineType = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
        } else if (a == "type=line") {
            pIn->nLineType = MIXERLINE_COMPONENTTYPE_SRC_LINE;
            pIn->jack = KSNODETYPE_LINE_CONNECTOR;
        } else if (a == "type=analog") {
            pIn->nLineType = MIXERLINE_COMPONENTTYPE_SRC_ANALOG;
            pIn->jack = KSNODETYPE_LINE_CONNECTOR;
        } else if (a == "jack=mic") {
            pIn->jack = KSNODETYPE_MICROPHONE;
        } else if (a == "jack=line") {
            pIn->jack = KSNODETYPE_LINE_CONNECTOR;
        } else if (a == "boost") {
            pIn->bBoost = true;
        } else if (a == "agc") {
            pIn->bAgc = true;
        } else if (a == "nomute") {
            pIn->bMuteControl = false;
        } else if (a == "loopback") {
            pIn->bLoopback = true;
        } else if (a == "loop") {
            pFeed->bLoop = true;
        } else if (a == "noise") {
            pFeed->generator = EGenerator::Noise;
        } else if (key == "wav" && !value.empty()) {
            pFeed->wav = value;
        } else if (key == "sine" && ParseNumber(value, &f) && f > 0) {
            // sine=0 passes ParseNumber but not the test for f > 0, and is reported as an unknown
            // setting. Where sine and noise both appear, the later one decides.
            pFeed->generator = EGenerator::Sine;
            pFeed->fFrequency = f;
        } else if (key == "amp" && ParseNumber(value, &f) && f <= 32767) {
            pFeed->fAmplitude = f;
        } else {
            *pError = "unknown input setting '" + a + "'";
            return false;
        }
    }
    return true;
}

// Reads statement by statement and stops at the first error, without touching the model or opening
// a WAV. After a failure pConfig still holds the statements read so far, so the caller has to
// discard it.
bool Parse(const std::string& text, SConfig* pConfig, std::string* pError)
{
    std::istringstream in(text);
    std::string line;
    int nLine = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines count too, so the number in an error message is the line's place
        // in the text.
        ++nLine;
        std::vector<std::string> t;
        std::string error;
        const auto fail = [&](const std::string& why) {
            *pError = "line " + std::to_string(nLine) + ": " + why;
            return false;
        };
        if (!Tokenize(line, &t, &error)) return fail(error);
        if (t.empty()) continue;
        // The branches below index t[1] without a check of their own. It is the name, or the flow
        // in a default statement.
        if (t.size() < 2 || t[1].empty()) return fail("a name is missing");
        if (t[0] == "card") {
            SCardDesc card;
            card.name = platform::Utf8ToUtf16(t[1]);
            card.waveInName = card.name;
            // Taken before the card is added, so the first card gets 1, the second 2.
            card.wPid = static_cast<WORD>(pConfig->cards.size() + 1);
            for (size_t i = 2; i < t.size(); ++i) {
                if (t[i] == "layout=older") {
                    card.layout = ELayout::Older;
                } else if (t[i] == "layout=newer") {
                    card.layout = ELayout::Newer;
                } else if (t[i] == "mux=yes" || t[i] == "mux=no") {
                    card.bMux = t[i] == "mux=yes";
                } else if (t[i].rfind("wavein=", 0) == 0 && t[i].size() > 7) {
                    // Skips the seven characters of "wavein="; Tokenize has already removed the
                    // quotes around the value.
                    card.waveInName = platform::Utf8ToUtf16(t[i].substr(7));
                } else {
                    return fail("unknown card setting '" + t[i] + "'");
                }
            }
            pConfig->cards.push_back(card);
            // Gives the new card its own feed list, so that feeds.back() and cards.back() belong
            // together when its inputs follow.
            pConfig->feeds.emplace_back();
        } else if (t[0] == "input" || t[0] == "output") {
            if (pConfig->cards.empty()) return fail(t[0] + " before any card");
            SCardDesc& card = pConfig->cards.back();
            if (t[0] == "input") {
                SInputDesc input;
                SInputFeed feed;
                if (!ParseInput(t, &input, &feed, &error)) return fail(error);
                card.inputs.push_back(input);
                pConfig->feeds.back().push_back(feed);
            } else {
                SOutputDesc output;
                output.name = platform::Utf8ToUtf16(t[1]);
                for (size_t i = 2; i < t.size(); ++i) {
                    if (t[i] == "headphones") {
                        output.nDestinationType = MIXERLINE_COMPONENTTYPE_DST_HEADPHONES;
                    } else if (t[i].rfind("wav=", 0) == 0 && t[i].size() > 4) {
                        output.wavPath = t[i].substr(4);
                    } else {
                        return fail("unknown output setting '" + t[i] + "'");
                    }
                }
                card.outputs.push_back(output);
            }
        } else if (t[0] == "default") {
            if (t.size() < 3 || (t[1] != "capture" && t[1] != "render")) return fail("default capture|render NAME");
            SDefault d{t[1] == "capture" ? EFlow::Capture : EFlow::Render, platform::Utf8ToUtf16(t[2]), -1};
            if (t.size() > 3) {
                if (t[3] == "console") {
                    // Apply extends role 0 to role 1 as well.
                    d.nRole = 0;
                } else if (t[3] == "communications") {
                    d.nRole = 2;
                } else if (t[3] != "all") {
                    return fail("unknown role '" + t[3] + "'");
                }
            }
            // The word "all" passes the tests above and leaves nRole at -1, the same as giving no
            // role.
            pConfig->defaults.push_back(d);
        } else {
            return fail("unknown statement '" + t[0] + "'");
        }
    }
    // An empty text is refused, so it cannot replace the sound system with one that has no
    // devices.
    if (pConfig->cards.empty()) {
        *pError = "no card";
        return false;
    }
    return true;
}

// "/etc/vs/a.conf" gives "/etc/vs/", with the slash kept so that Resolve can simply join the two.
// A path without a slash gives an empty folder.
std::string Folder(const std::string& path)
{
    const size_t n = path.rfind('/');
    return n == std::string::npos ? std::string() : path.substr(0, n + 1);
}

// An empty path means that no WAV is set and must stay empty; joined, it would become the folder
// itself.
std::string Resolve(const std::string& folder, const std::string& path)
{
    return path.empty() || path[0] == '/' ? path : folder + path;
}

// A WAV input that cannot be played is silent, with one debugger-output line that names the file and the check
// it failed; the rest of the configuration stands.
std::shared_ptr<CFeed> OpenWavInput(const std::string& path, bool bLoop, const std::u16string& input)
{
    // On success the open stream is moved into the feed, which owns it from then on.
    CWavStream stream;
    std::string why;
    if (stream.Open(path, &why)) return std::make_shared<CWavFeed>(std::move(stream), bLoop);
    const std::string line = "[vsound] ZAVO_VSOUND WAV input '" + path + "': " + why + "; \"" +
                             platform::Utf16ToUtf8(input) + "\" is silent\n";
    OutputDebugStringA(line.c_str());
    return MakeGenerator(EGenerator::Silence);
}

// Builds the model from a parsed configuration; false (model unchanged) when a default names no endpoint.
bool Apply(CModel& model, SConfig config, const std::string& folder, std::string* pError)
{
    // Every default must name an endpoint of its flow before the old model goes.
    for (const SDefault& d : config.defaults) {
        bool bFound = false;
        for (const SCardDesc& card : config.cards) {
            if (d.flow == EFlow::Render) {
                for (const SOutputDesc& o : card.outputs) bFound = bFound || o.name == d.name;
            } else if (card.layout == ELayout::Older) {
                // A card of the older layout has one capture endpoint for its inputs together, so
                // the default must give that endpoint's name, not an input's. Without inputs there
                // is nothing to match.
                bFound = bFound || (!card.inputs.empty() && OlderCaptureName(card) == d.name);
            } else {
                for (const SInputDesc& in : card.inputs) bFound = bFound || in.name == d.name;
            }
        }
        if (!bFound) {
            *pError = "default names no " + std::string(d.flow == EFlow::Capture ? "capture" : "render") + " endpoint";
            return false;
        }
    }
    // The feeds are made while the old model still stands. An unplayable WAV has become silence by
    // then, and from Clear onwards no path returns false.
    std::vector<std::vector<std::shared_ptr<CFeed>>> feeds(config.cards.size());
    for (size_t c = 0; c < config.cards.size(); ++c) {
        for (auto& out : config.cards[c].outputs) out.wavPath = Resolve(folder, out.wavPath);
        for (size_t i = 0; i < config.feeds[c].size(); ++i) {
            const SInputFeed& f = config.feeds[c][i];
            const SInputDesc& in = config.cards[c].inputs[i];
            // A loopback input records the card's render endpoint, never its own feed.
            if (in.bLoopback) {
                // The empty slot keeps feeds[c][i] in step with inputs[i].
                feeds[c].push_back(nullptr);
            } else {
                feeds[c].push_back(f.wav.empty() ? MakeGenerator(f.generator, f.fFrequency, f.fAmplitude)
                                                 : OpenWavInput(Resolve(folder, f.wav), f.bLoop, in.name));
            }
        }
    }
    model.Clear();
    model.m_bBuilt = true;
    for (size_t c = 0; c < config.cards.size(); ++c) {
        model.AddCard(config.cards[c]);
        SCard& card = *model.m_cards.back();
        for (size_t i = 0; i < card.desc.inputs.size(); ++i)
            if (!card.desc.inputs[i].bLoopback) card.state[i].pFeed = feeds[c][i];
    }
    for (const SDefault& d : config.defaults) {
        CEndpoint* p = nullptr;
        // Names need not be unique: the first match is taken. The search covers endpoints in
        // whatever state, as the check at the top goes by name alone.
        for (CEndpoint* e : model.Endpoints(d.flow, DEVICE_STATEMASK_ALL))
            if (!p && e->m_name == d.name) p = e;
        if (!p) continue;
        // With nRole -1 roles 0, 1 and 2 are set, with 0 roles 0 and 1, with 2 just role 2.
        // Defaults are applied in the order written, so a later one overrides an earlier one for
        // the same role.
        for (int r = 0; r < 3; ++r)
            if (d.nRole < 0 || d.nRole == r || (d.nRole == 0 && r == 1)) model.SetDefault(p, static_cast<ERole>(r));
    }
    return true;
}

void ReportBadConfig(const std::string& path, const std::string& why)
{
    const std::string line = "[vsound] ZAVO_VSOUND " + path + ": " + why + "; using the default sound system\n";
    OutputDebugStringA(line.c_str());
}

} // namespace

// Reads the file at path into the model; a bad file leaves the model as it was, with one debugger-output line.
bool LoadConfigPath(CModel& model, const std::string& path)
{
    // Only a regular local file of a sensible size is read.
    constexpr uint64_t kMaxBytes = 1 << 20;
    CLocalFile file;
    std::string error;
    if (path.find("://") != std::string::npos) {
        error = "not a local file";
    } else if (file.Open(path, &error) && file.Size() > kMaxBytes) {
        error = "larger than 1 MiB";
    }
    // A failed Open shows up here through the reason it left in error, since the size test above
    // is then skipped.
    if (!error.empty()) {
        ReportBadConfig(path, error);
        return false;
    }
    std::string text(static_cast<size_t>(file.Size()), '\0');
    // Cuts the buffer to the bytes really read, so a file that shrank since it was opened leaves
    // no zero bytes at the end for the parser.
    text.resize(file.ReadAt(0, text.data(), text.size()));
    SConfig config;
    // Apply runs only after a complete parse and does its own check before clearing, which is how
    // a bad file leaves the model alone.
    if (!Parse(text, &config, &error) || !Apply(model, std::move(config), Folder(path), &error)) {
        ReportBadConfig(path, error);
        return false;
    }
    return true;
}

// An unset or empty variable gives false without a debugger line; a file that cannot be used gives
// false with one. No lock is taken here.
bool LoadConfigFile(CModel& model)
{
    const char* pPath = std::getenv("ZAVO_VSOUND");
    return pPath && *pPath && LoadConfigPath(model, pPath);
}

// Holds the model's lock for the whole load and waits for the resulting notices before returning.
bool LoadConfigFile(const std::string& path)
{
    SModelLock l;
    const bool bOk = LoadConfigPath(l.m, path);
    l.m.WaitNotices(l.lock);
    return bOk;
}

// There is no folder to start from, so relative WAV paths are used as written. The error goes to
// pError, which may be null and is written only on failure; no debugger line is made for a bad
// text.
bool LoadConfigText(const std::string& text, std::string* pError)
{
    SModelLock l;
    SConfig config;
    std::string error;
    const bool bOk = Parse(text, &config, &error) && Apply(l.m, std::move(config), std::string(), &error);
    if (!bOk && pError) *pError = error;
    l.m.WaitNotices(l.lock);
    return bOk;
}

} // namespace vsound
