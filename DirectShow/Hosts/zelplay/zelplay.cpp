// zelplay: plays an elementary-stream file through the filter, optionally while a writer thread
// grows it, and prints progress and a summary. Written as the example of how a host uses the
// filter: create it, Load the file, connect its pin, run the graph, signal the end of writing
// through IZelSourceControl, wait for EC_COMPLETE. With --live it opts into the follow mode
// (IZelFollowControl) and reports how soon the last appended byte was delivered; with --watch it
// follows a file that another process writes until its last writer closes it; with --timeshift
// it shows the recording's growing length and seeks in it (--seek); --trace records what was
// written and delivered, --decode decodes it. It also registers and unregisters the module
// (--register, --unregister), and creates the filter through COM when its class is registered.
// With --render it lets the graph build the rest itself: the payload output mode and
// IGraphBuilder::Render on the pin, the platform's decoders and renderers; it prints the filters
// it got and plays the file to the renderers' end.
// The command line keeps the usual conventions: data on stdout only with --out -, everything
// else on stderr, short complaints about bad arguments (exit status 2).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DecodedView.h"
#include "HostGraph.h"
#include "HostSupport.h"
#include "Playback.h"
#include "ZelVersion.h"

namespace {

const char kUsage[] =
    "usage: zelplay [OPTION...] MEDIAFILE\n"
    "       zelplay [--module PATH] --register | --unregister\n"
    "       zelplay --help | --version\n"
    "Plays MEDIAFILE (.ves video, .aes audio) through the filter into a sink, waits\n"
    "for the end of the stream and prints a summary; progress, messages and the\n"
    "summary go to stderr.\n"
    "  --out FILE      write the delivered bytes to FILE; '-' for standard output\n"
    "                  (a pipe or a terminal too); default: count them only\n"
    "  --follow SOURCE create MEDIAFILE and grow it from SOURCE while playing, then\n"
    "                  signal the end of writing (the writer's side, simulated)\n"
    "  --rate N        writer speed in bytes per second, 1 to 1099511627776\n"
    "                  (default 4194304)\n"
    "  --chunk N       writer chunk size in bytes, 1 to 67108864 (default 65536)\n"
    "  --hold MS       the writer holds the end-of-writing signal until every byte\n"
    "                  was delivered or MS ms have passed, 0 to 3600000 (default 0;\n"
    "                  with --live 2000)\n"
    "  --live          follow the file live: wake on growth, partial blocks, and the\n"
    "                  waiting / resumed events (IZelFollowControl)\n"
    "  --watch         follow a file that another process writes, live, until the\n"
    "                  last writer has closed it (ZEL_FOLLOW_END_ON_WRITER_CLOSE)\n"
    "  --idle-end S    watching, also end after S seconds without growth, 1 to 86400\n"
    "  --pid PID       watching, also end when process PID has exited, 1 to\n"
    "                  2147483647\n"
    "  --timeshift     the stream's own timeline (ZEL_FOLLOW_TIMESHIFT): the progress\n"
    "                  line shows the position and the duration as the recording grows\n"
    "  --seek LIST     with --timeshift, seek to each time of LIST in turn (whole\n"
    "                  seconds, 0 to 31536000, or end for the live edge, separated by\n"
    "                  commas): the first once playback has begun, each next once\n"
    "                  playback has passed the previous one or the stream has ended\n"
    "                  after it\n"
    "  --trace FILE    write a CSV row per write, sample, event and end-of-writing\n"
    "                  signal to FILE (drawn by plot-trace, beside zelplay natively)\n"
    "  --decode        decode what is delivered (MPEG-1 video or audio) and report\n"
    "                  pictures or audio frames, errors, size and rate, and the delay\n"
    "                  from a byte written to its picture decoded\n"
    "  --thumbs DIR    decode, and write to DIR a PNG of a picture (audio: of the\n"
    "                  waveform) every --every seconds of stream time, and\n"
    "                  contact-sheet.png of them all\n"
    "  --every S       seconds of stream time between thumbnails, 1 to 3600\n"
    "                  (default 1)\n"
    "  -q, --quiet     nothing but errors and the summary\n"
    "  -v, --verbose   print the graph's events as they come\n"
    "  --render        play through the platform's decoders and renderers: the payload\n"
    "                  output (ZEL_FOLLOW_PAYLOAD_OUTPUT) and IGraphBuilder::Render on\n"
    "                  the pin; prints the filters it got, plays the finished file to\n"
    "                  EC_COMPLETE (with --live, the flags of the live mode too); takes\n"
    "                  no writer, output, trace or decoding option\n"
    "  --module PATH   the filter module to load (default: beside this program, or\n"
    "                  natively in ../lib); given, it is used even when the filter's\n"
    "                  class is registered\n"
    "  --register      register the module (its DllRegisterServer) and exit\n"
    "  --unregister    unregister the module (its DllUnregisterServer) and exit\n"
    "  -h, --help      print this help and exit\n"
    "  --version       print the version and exit\n"
    "Numbers are whole and decimal: no sign, fraction, exponent or unit.\n"
    "Without --module the filter is created through CoCreateInstance when its class\n"
    "is registered, else from the module file; stderr says which.\n"
    "Latency: a byte \"delivered N ms after it was written\" is timed from its write\n"
    "call (stamped just before the call: from then on the reader may see it) to the\n"
    "arrival at the sink of the sample that holds it, so it is never negative; a\n"
    "decoded picture's delay runs from the write of its last byte to the picture\n"
    "leaving the decoder.\n"
    "Ctrl-C: the first ends the playback gracefully and prints the summary (a\n"
    "growing file: the writing ends and what was written is delivered; a finished\n"
    "file: playback stops); a second one exits at once.\n"
    "Exit status: 0 the stream ended with EC_COMPLETE (or the registration\n"
    "succeeded); 1 a failure (a file that cannot be loaded, a graph error, a failed\n"
    "write or registration); 2 a bad argument; 130 ended by Ctrl-C.\n";

enum class Action { Play, Register, Unregister, Render };

struct Arguments {
  Action action = Action::Play;
  PlaybackOptions play;
  DecodeOptions decode;
  bool bHoldGiven = false;
  bool bEveryGiven = false;
};

// A numeric option: its name, what it counts, and its range.
struct NumberOption {
  const wchar_t* name;
  const char* unit;
  ULONGLONG min, max;
};

const NumberOption kRate = {L"--rate", "bytes per second", 1, 1099511627776ULL};
const NumberOption kChunk = {L"--chunk", "bytes", 1, PlaybackOptions::kMaxChunk};
const NumberOption kHold = {L"--hold", "ms", 0, 3600000};
const NumberOption kIdleEnd = {L"--idle-end", "seconds", 1, 86400};
// Process ids fit in 31 bits on both platforms (and a larger one would be negative to kill()).
const NumberOption kPid = {L"--pid", "process id", 1, 2147483647};
const NumberOption kSeek = {L"--seek", "seconds", 0, 31536000};
const NumberOption kEvery = {L"--every", "seconds", 1, 3600};

// The option's value as a whole number in its range: decimal digits only, so a sign, a fraction,
// an exponent, blanks or a unit are refused rather than cut off.
bool ParseWholeNumber(const std::wstring& s, const NumberOption& option, ULONGLONG* pValue) {
  if (s.empty()) return false;
  ULONGLONG v = 0;
  for (const wchar_t c : s) {
    if (c < L'0' || c > L'9') return false;
    const ULONGLONG digit = static_cast<ULONGLONG>(c - L'0');
    if (v > (option.max - digit) / 10) return false;  // past the range, or past 64 bits
    v = v * 10 + digit;
  }
  if (v < option.min) return false;
  *pValue = v;
  return true;
}

// "--chunk needs a whole number of bytes from 1 to 67108864, not '0.5'"; pszAlso names what
// else the option takes.
std::string RangeComplaint(const NumberOption& option, const std::wstring* pGiven,
                           const char* pszAlso = "") {
  std::string text = Narrow(option.name) + " needs a whole number of " + option.unit + " from " +
                     std::to_string(option.min) + " to " + std::to_string(option.max) + pszAlso;
  if (pGiven) text += ", not '" + Narrow(*pGiven) + "'";
  return text;
}

// --seek's list: whole seconds in kSeek's range or "end", separated by commas, none empty.
bool ParseSeekList(const std::wstring& s, std::vector<LONGLONG>* pSeeks) {
  pSeeks->clear();
  size_t from = 0;
  for (;;) {
    const size_t comma = s.find(L',', from);
    const std::wstring item = s.substr(from, comma == std::wstring::npos ? comma : comma - from);
    ULONGLONG seconds = 0;
    if (item == L"end") {
      pSeeks->push_back(PlaybackOptions::kSeekEnd);
    } else if (ParseWholeNumber(item, kSeek, &seconds)) {
      pSeeks->push_back(static_cast<LONGLONG>(seconds) * 10000000);
    } else {
      return false;
    }
    if (comma == std::wstring::npos) return true;
    from = comma + 1;
  }
}

const char kSeekAlso[] = " or end, separated by commas";

// Returns an empty string when the arguments are good, else the complaint.
std::string ParseArguments(const std::vector<std::wstring>& args, Arguments* pArgs) {
  PlaybackOptions& o = pArgs->play;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::wstring& a = args[i];
    auto value = [&](std::wstring* pOut) -> bool {
      if (i + 1 >= args.size()) return false;
      *pOut = args[++i];
      return true;
    };
    // The next argument as a number of the option's range; "" or the complaint.
    auto number = [&](const NumberOption& option, ULONGLONG* pValue) -> std::string {
      std::wstring given;
      if (!value(&given)) return RangeComplaint(option, nullptr);
      if (!ParseWholeNumber(given, option, pValue)) return RangeComplaint(option, &given);
      return std::string();
    };
    ULONGLONG n = 0;
    std::string complaint;  // of a numeric option
    if (a == L"--out") {
      if (!value(&o.out)) return "--out needs a file, or '-' for standard output";
    } else if (a == L"--follow") {
      if (!value(&o.follow)) return "--follow needs a source file";
    } else if (a == L"--module") {
      if (!value(&o.module)) return "--module needs a path";
    } else if (a == kRate.name) {
      complaint = number(kRate, &n);
      if (!complaint.empty()) return complaint;
      o.dRate = static_cast<double>(n);
    } else if (a == kChunk.name) {
      complaint = number(kChunk, &n);
      if (!complaint.empty()) return complaint;
      o.cbChunk = static_cast<DWORD>(n);
    } else if (a == kHold.name) {
      complaint = number(kHold, &n);
      if (!complaint.empty()) return complaint;
      o.dwHoldMs = static_cast<DWORD>(n);
      pArgs->bHoldGiven = true;
    } else if (a == L"--trace") {
      if (!value(&o.trace)) return "--trace needs a file";
    } else if (a == L"--decode") {
      pArgs->decode.bDecode = true;
    } else if (a == L"--thumbs") {
      if (!value(&pArgs->decode.thumbs)) return "--thumbs needs a folder";
      pArgs->decode.bDecode = true;
    } else if (a == kEvery.name) {
      complaint = number(kEvery, &n);
      if (!complaint.empty()) return complaint;
      pArgs->decode.dwEverySeconds = static_cast<DWORD>(n);
      pArgs->bEveryGiven = true;
    } else if (a == L"-q" || a == L"--quiet") {
      o.bQuiet = true;
    } else if (a == L"-v" || a == L"--verbose") {
      o.bVerbose = true;
    } else if (a == L"--live") {
      o.bLive = true;
    } else if (a == L"--watch") {
      o.bWatch = true;
    } else if (a == kIdleEnd.name) {
      complaint = number(kIdleEnd, &n);
      if (!complaint.empty()) return complaint;
      o.dwIdleEndSeconds = static_cast<DWORD>(n);
    } else if (a == kPid.name) {
      complaint = number(kPid, &n);
      if (!complaint.empty()) return complaint;
      o.dwPid = static_cast<DWORD>(n);
    } else if (a == L"--timeshift") {
      o.bTimeshift = true;
    } else if (a == L"--render") {
      if (pArgs->action != Action::Play && pArgs->action != Action::Render) {
        return "--render and --register or --unregister exclude each other";
      }
      pArgs->action = Action::Render;
    } else if (a == kSeek.name) {
      std::wstring given;
      if (!value(&given)) return RangeComplaint(kSeek, nullptr, kSeekAlso);
      if (!ParseSeekList(given, &o.seeks)) return RangeComplaint(kSeek, &given, kSeekAlso);
    } else if (a == L"--register" || a == L"--unregister") {
      const Action wanted = a == L"--register" ? Action::Register : Action::Unregister;
      if (pArgs->action == Action::Render) {
        return "--render and --register or --unregister exclude each other";
      }
      if (pArgs->action != Action::Play && pArgs->action != wanted) {
        return "--register and --unregister exclude each other";
      }
      pArgs->action = wanted;
    } else if (a == L"--help" || a == L"-h") {
      return "help";
    } else if (a == L"--version") {
      return "version";
    } else if (a.size() > 1 && a[0] == L'-') {
      return "unknown option " + Narrow(a);
    } else if (o.media.empty()) {
      o.media = a;
    } else {
      return "more than one media file given";
    }
  }
  if (pArgs->action == Action::Render) {
    if (o.media.empty()) return "no media file given";
    if (!o.out.empty() || !o.follow.empty() || o.bWatch || o.bTimeshift || !o.seeks.empty() ||
        !o.trace.empty() || pArgs->decode.bDecode) {
      return "--render takes no writer, output, trace, decoding, watch or timeshift option";
    }
    return std::string();
  }
  if (pArgs->action != Action::Play) {
    if (!o.media.empty() || !o.out.empty() || !o.follow.empty() || o.bLive || o.bWatch ||
        o.bTimeshift || !o.trace.empty() || pArgs->decode.bDecode) {
      return "--register and --unregister take no media file and no playback option";
    }
    return std::string();
  }
  if (o.media.empty()) return "no media file given";
  if (pArgs->bEveryGiven && pArgs->decode.thumbs.empty()) return "--every goes with --thumbs";
  if (pArgs->decode.bDecode && !DecodedViewAvailable()) {
    return "--decode is not available: this zelplay was built without FFmpeg";
  }
  if (o.bWatch && !o.follow.empty()) return "--watch and --follow exclude each other";
  if ((o.dwIdleEndSeconds != 0 || o.dwPid != 0) && !o.bWatch) {
    return "--idle-end and --pid go with --watch";
  }
  if (!o.seeks.empty() && !o.bTimeshift) return "--seek goes with --timeshift";
  if ((o.dRate != PlaybackOptions::kDefaultRate || o.cbChunk != PlaybackOptions::kDefaultChunk ||
       pArgs->bHoldGiven) &&
      o.follow.empty()) {
    return "--rate, --chunk and --hold go with --follow";
  }
  if (o.bLive && !pArgs->bHoldGiven) o.dwHoldMs = 2000;
  return std::string();
}

// --register / --unregister: the module's own exports, as regsvr32 calls them.
int RunRegistration(const Arguments& args, CZelModule* pModule) {
  const std::string err = pModule->Load(args.play.module);
  if (!err.empty()) return PrintFailure(err);
  const bool bRegister = args.action == Action::Register;
  const PfnDllRegisterServer pfn =
      bRegister ? pModule->RegisterServer() : pModule->UnregisterServer();
  if (!pfn) {
    return PrintFailure(Narrow(pModule->Path()) + " exports no " +
                        (bRegister ? "DllRegisterServer" : "DllUnregisterServer"));
  }
  const HRESULT hr = pfn();
  if (FAILED(hr)) {
    return PrintFailure(std::string(bRegister ? "registering " : "unregistering ") +
                        Narrow(pModule->Path()) + " failed: " + HResultText(hr));
  }
  std::fprintf(stderr, "zelplay: %s %s\n", bRegister ? "registered" : "unregistered",
               Narrow(pModule->Path()).c_str());
  return 0;
}

// --render: the filter from the module, the file loaded, the payload output, and the rest of the
// graph as IGraphBuilder::Render builds it; the filters printed; the finished file played until
// the renderers report EC_COMPLETE.
int RunRender(const Arguments& args, CZelModule* pModule) {
  std::string err = pModule->Load(args.play.module);
  if (!err.empty()) return PrintFailure(err);
  CInterfacePtr<IBaseFilter> pSource;
  const HRESULT hrCreate = pModule->CreateFilter(pSource.Receive());
  if (FAILED(hrCreate)) return PrintFailure("cannot create the filter: " + HResultText(hrCreate));
  CHostGraph graph;
  err = graph.SetSource(pSource.Get());
  if (err.empty()) err = graph.Load(args.play.media);
  if (err.empty()) {
    err = graph.SetFollowMode(ZEL_FOLLOW_PAYLOAD_OUTPUT | (args.play.bLive ? ZEL_FOLLOW_ALL : 0));
  }
  if (!err.empty()) return PrintFailure(err);
  std::vector<std::wstring> chain;
  err = graph.Render(&chain);
  std::wstring filters;
  for (const std::wstring& name : chain) filters += (filters.empty() ? L"" : L" -> ") + name;
  std::fprintf(stderr, "zelplay: Render %s: %s\n", err.empty() ? "built" : "left",
               Narrow(filters).c_str());
  if (!err.empty()) return PrintFailure(err);
  graph.SignalEndOfWriting();  // the file is finished
  const HRESULT hrRun = graph.Run();
  if (FAILED(hrRun)) return PrintFailure("cannot run the graph: " + HResultText(hrRun));
  LONG lCode = 0;
  const HRESULT hrEnd = graph.WaitForEnd(INFINITE, &lCode);
  graph.Stop();
  if (hrEnd != S_OK) return PrintFailure("the graph ended with " + EventText(lCode, 0, 0));
  std::fprintf(stderr, "zelplay: the renderers ended with EC_COMPLETE\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  const std::string err = ParseArguments(WideArguments(argc, argv), &args);
  if (err == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (err == "version") {
    std::printf("zelplay (ZelPushSource) %s\n", ZEL_VERSION_TEXT);
    return 0;
  }
  if (!err.empty()) {
    std::fprintf(stderr, "zelplay: %s; try 'zelplay --help'\n", err.c_str());
    return 2;
  }
  std::unique_ptr<IPlaybackView> pView;
  if (args.decode.bDecode) {
    std::string why;
    pView = CreateDecodedView(args.decode, args.play.media, &why);
    if (!pView) return PrintFailure(why);
  }
  // The module goes last: after every object it made and after CoUninitialize.
  CZelModule module;
  CoInitialize(nullptr);
  int status = 0;
  if (args.action == Action::Render) {
    status = RunRender(args, &module);
  } else if (args.action != Action::Play) {
    status = RunRegistration(args, &module);
  } else {
    CPlayback playback(args.play, &module, pView.get());
    status = playback.Run();
  }
  // Every object is released: the servers CoCreateInstance loaded (Render's filters) may go.
  CoFreeUnusedLibraries();
  CoUninitialize();
  return status;
}
