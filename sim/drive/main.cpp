// drivesim: simulated drives behind a simulated CAN adapter on a pseudo-terminal. Prints the
// port path on the first line of standard output and runs until SIGINT or SIGTERM.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "drive/DriveSim.h"

namespace {

using drivesim::Options;

// The wait of one pass of the main loop, so the verbose log and the unplug time are looked at
// about ten times a second. A stop signal ends the wait at once and is not delayed by it. The
// value must stay below 1000, because it is turned into the nanosecond field of a timespec, which
// has to be under one second.
constexpr int kPollMs = 100;

// What ParseArguments hands to main: the options go to the DriveSim constructor, the other two
// fields steer main's own loop.
struct Parsed
{
    Options options;
    // Negative means never unplug. 0 is a valid time and unplugs on the first pass of the loop,
    // after about 100 ms.
    int unplugAfterMs = -1;
    bool verbose = false;
};

// Replaces the drive list with one entry for each id in the text, in the order given. Empty parts
// are skipped and blanks around an id are trimmed, so "1,, 5" gives drives 1 and 5. On a bad id
// the entries read so far stay in the list, so the result has to be checked before the list is
// used.
bool ParseIds(const QString& text, Options& options)
{
    options.Drives.clear();
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
    {
        bool ok = false;
        const int id = part.trimmed().toInt(&ok);
        if (!ok || id < 1 || id > 127)
        {
            return false;
        }
        options.Drives.push_back(drivesim::DriveSpec{id, 0});
    }
    // A text of nothing but commas passes the loop without an error and is refused here.
    return !options.Drives.empty();
}

// Reads a share from 0 to 1, both ends included. The text "nan" converts, but fails both
// comparisons and so is refused too. The output is written even when the result is false.
bool ParseRate(const QString& text, double& rate)
{
    bool ok = false;
    rate = text.toDouble(&ok);
    return ok && rate >= 0.0 && rate <= 1.0;
}

// Matches the exact lower-case words. An unknown word leaves the kind as it was.
bool ParseStream(const QString& text, drivesim::StreamKind& kind)
{
    if (text == QLatin1String("none"))
    {
        kind = drivesim::StreamKind::None;
    }
    else if (text == QLatin1String("feedback"))
    {
        kind = drivesim::StreamKind::Feedback;
    }
    else if (text == QLatin1String("numbered"))
    {
        kind = drivesim::StreamKind::Numbered;
    }
    else
    {
        return false;
    }
    return true;
}

// A status word: decimal or "0x" and hexadecimal digits, 32 bits at most.
bool ParseWord(const QString& text, std::uint32_t& word)
{
    bool ok = false;
    // The prefix alone picks the base: "10" is ten, "0x10" is sixteen, and "1F" without the prefix
    // is refused. The 64-bit type lets a number that is too large be noticed: 0x100000000
    // converts, would be cut to 0 in the 32-bit word, and is refused by the range test at the end.
    const qulonglong value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                                 ? text.mid(2).toULongLong(&ok, 16)
                                 : text.toULongLong(&ok, 10);
    word = static_cast<std::uint32_t>(value);
    return ok && value <= 0xFFFFFFFFull;
}

// Reads the command line into [out] parsed; prints the error and returns false on bad input.
bool ParseArguments(const QStringList& arguments, Parsed& parsed)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated servo drives behind a simulated CAN adapter, on a pseudo-terminal.\n"
        "Prints the pseudo-terminal's path on the first line of standard output; open it as the\n"
        "adapter's serial port. The adapter switches into its framing on \"AT+AT\\r\\n\".\n"
        "Runs until SIGINT (Ctrl+C) or SIGTERM; standard input is not read."));
    parser.addHelpOption();
    const QCommandLineOption ids(QStringLiteral("id"),
                                 QStringLiteral("Device ids of the drives on the bus, "
                                                "comma-separated (1 to 127; default 127)."),
                                 QStringLiteral("ids"), QStringLiteral("127"));
    const QCommandLineOption silent(QStringLiteral("silent"),
                                    QStringLiteral("The drives never answer."));
    const QCommandLineOption delay(QStringLiteral("delay"),
                                   QStringLiteral("Reply delay in milliseconds (default 0)."),
                                   QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption garble(
        QStringLiteral("garble"),
        QStringLiteral("Chance (0 to 1) that a frame sent has one byte altered."),
        QStringLiteral("p"), QStringLiteral("0"));
    const QCommandLineOption garbage(
        QStringLiteral("garbage"),
        QStringLiteral("Share (0 to 1) of garbage bytes put between frames sent."),
        QStringLiteral("p"), QStringLiteral("0"));
    const QCommandLineOption calStep(
        QStringLiteral("cal-step-ms"),
        QStringLiteral("Time between the frames of an encoder calibration in milliseconds "
                       "(default 400, as a drive turning its motor)."),
        QStringLiteral("ms"), QStringLiteral("400"));
    const QCommandLineOption pace(
        QStringLiteral("pace"), QStringLiteral("Pace the output at 921600 baud, 10 bits a byte."));
    const QCommandLineOption split(QStringLiteral("split"),
                                   QStringLiteral("Split the output into writes cut at random "
                                                  "points."));
    const QCommandLineOption seed(QStringLiteral("seed"),
                                  QStringLiteral("Seed of the random choices (default 1)."),
                                  QStringLiteral("n"), QStringLiteral("1"));
    const QCommandLineOption stream(
        QStringLiteral("stream"),
        QStringLiteral("Stream frames once switched: none, feedback or numbered (default none)."),
        QStringLiteral("kind"), QStringLiteral("none"));
    const QCommandLineOption streamInterval(
        QStringLiteral("stream-interval-us"),
        QStringLiteral("Least time between streamed frames in microseconds (default 0: as fast "
                       "as the output goes)."),
        QStringLiteral("us"), QStringLiteral("0"));
    const QCommandLineOption unplug(
        QStringLiteral("unplug-after"),
        QStringLiteral("Close the pseudo-terminal after this many milliseconds, as an unplugged "
                       "adapter, and exit."),
        QStringLiteral("ms"));
    const QCommandLineOption params(
        QStringLiteral("params"),
        QStringLiteral("The drives' parameter definitions: a .sql text or a database file; "
                       "the last table whose name contains ServoParam, and the last containing "
                       "SdoParam, are read (default: the tool's own, %1).")
            .arg(QString::fromStdString(drivesim::DefaultParamSource())),
        QStringLiteral("file"));
    const QCommandLineOption refuseWrites(
        QStringLiteral("refuse-writes"),
        QStringLiteral("The drives refuse every parameter and SDO write."));
    const QCommandLineOption noUpload(
        QStringLiteral("no-upload"),
        QStringLiteral("The drives leave the parameter-information upload unanswered (the link "
                       "initialisation then fails)."));
    const QCommandLineOption uploadDrop(
        QStringLiteral("upload-drop-frame"),
        QStringLiteral("Every upload loses its frame number n (from 0, the summary last)."),
        QStringLiteral("n"));
    const QCommandLineOption warn(
        QStringLiteral("warn"),
        QStringLiteral("Warning status word the drives report (WarnSta), decimal or 0x hex "
                       "(default 0)."),
        QStringLiteral("word"), QStringLiteral("0"));
    const QCommandLineOption fault(
        QStringLiteral("fault"),
        QStringLiteral("Fault status word the drives report (FaultSta), decimal or 0x hex "
                       "(default 0); a fault-clearing reset leaves it set."),
        QStringLiteral("word"), QStringLiteral("0"));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Print every received frame on standard "
                                                    "error."));
    parser.addOptions({ids, silent, delay, calStep, garble, garbage, pace, split, seed, stream,
                       streamInterval, unplug, params, refuseWrites, noUpload, uploadDrop, warn,
                       fault, verbose});
    // parse() only reports, where process() would print and exit by itself. That keeps the exit
    // code with main, and it is why help is handled by hand below. Unknown options and options
    // missing their value end here.
    if (!parser.parse(arguments))
    {
        std::cerr << qPrintable(parser.errorText()) << "\n";
        return false;
    }
    // Both help options print the same text: a core application has no options of its own.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all")))
    {
        std::cout << qPrintable(parser.helpText());
        // Leaving from here skips main's cleanup, which is possible because no DriveSim exists
        // yet.
        std::exit(0);
    }

    Options& options = parsed.options;
    // The ids come first: the refuse-writes loop further down marks the entries of this list, and
    // ParseIds starts by clearing it.
    bool ok = ParseIds(parser.value(ids), options);
    options.Silent = parser.isSet(silent);
    // Shared by all the number conversions below. Each one overwrites it, so its result must be
    // folded into ok before the next conversion runs.
    bool number = false;
    options.ReplyDelay = std::chrono::milliseconds(parser.value(delay).toInt(&number));
    ok = ok && number && options.ReplyDelay.count() >= 0;
    options.CalStepTime = std::chrono::milliseconds(parser.value(calStep).toInt(&number));
    ok = ok && number && options.CalStepTime.count() >= 0;
    // Once ok is false, the && skips the remaining Parse calls and their options keep their
    // earlier values. That has no effect on a run, since main starts nothing after a false result.
    ok = ok && ParseRate(parser.value(garble), options.GarbleRate);
    ok = ok && ParseRate(parser.value(garbage), options.GarbageRate);
    options.PaceLineRate = parser.isSet(pace);
    options.SplitWrites = parser.isSet(split);
    options.Seed = parser.value(seed).toUInt(&number);
    ok = ok && number;
    ok = ok && ParseStream(parser.value(stream), options.Stream.Kind);
    options.Stream.Interval =
        std::chrono::microseconds(parser.value(streamInterval).toInt(&number));
    ok = ok && number && options.Stream.Interval.count() >= 0;
    // This option has no default text, so it is converted only when given; converting the missing
    // value would fail and refuse every command line without it. The same holds for
    // upload-drop-frame below.
    if (parser.isSet(unplug))
    {
        parsed.unplugAfterMs = parser.value(unplug).toInt(&number);
        ok = ok && number && parsed.unplugAfterMs >= 0;
    }
    options.ParamSource = parser.value(params).toStdString();
    if (parser.isSet(refuseWrites))
    {
        for (drivesim::DriveSpec& drive : options.Drives)
        {
            drive.RefuseWrites = true;
        }
    }
    options.ParamInfoUpload = !parser.isSet(noUpload);
    if (parser.isSet(uploadDrop))
    {
        options.ParamInfoDropFrame = parser.value(uploadDrop).toInt(&number);
        ok = ok && number && options.ParamInfoDropFrame >= 0;
    }
    ok = ok && ParseWord(parser.value(warn), options.WarnWord);
    ok = ok && ParseWord(parser.value(fault), options.FaultWord);
    parsed.verbose = parser.isSet(verbose);
    // One message serves all bad values. Errors of syntax, such as an unknown option, were
    // reported with the parser's own text above.
    if (!ok)
    {
        std::cerr << "drivesim: bad option value; see --help\n";
    }
    return ok;
}

// Prints the log and empties it, so the next pass does not repeat these entries. It writes to
// standard error because standard output carries the port path.
void PrintReceived(drivesim::DriveSim& sim)
{
    const std::vector<drivesim::Received> log = sim.ReceivedLog();
    sim.ClearReceived();
    for (const drivesim::Received& entry : log)
    {
        if (entry.What == drivesim::Received::Kind::AtSwitch)
        {
            std::fprintf(stderr, "drivesim: AT+AT\n");
            continue;
        }
        std::fprintf(stderr, "drivesim: type %d dev %d host 0x%02X aux 0x%02X data", entry.Type,
                     entry.DeviceId, entry.HostId, entry.Aux);
        for (const std::uint8_t b : entry.Data)
        {
            std::fprintf(stderr, " %02X", b);
        }
        std::fprintf(stderr, "\n");
    }
}

} // namespace

// Exit codes: 0 after a stop signal, an unplug or help, 1 when the simulation cannot start, 2 for
// a bad command line.
int main(int argc, char** argv)
{
    // The application object names the program in --help; no event loop runs.
    const QCoreApplication app(argc, argv);
    Parsed parsed;
    if (!ParseArguments(QCoreApplication::arguments(), parsed))
    {
        return 2;
    }

    // The signals are taken by sigtimedwait below; blocked before the I/O thread starts, so it
    // inherits the mask and never gets them.
    // A shell starts background jobs with SIGINT ignored, and an ignored signal never reaches
    // sigtimedwait: both get their default back first.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // From here on a stop signal stays pending instead of ending the process. One that arrives
    // while the simulation starts is picked up by the first wait of the loop, so Stop still runs.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    drivesim::DriveSim sim(parsed.options);
    // An empty path is the sign of failure; the reason is then in LastError.
    const std::string path = sim.Start();
    if (path.empty())
    {
        std::cerr << "drivesim: " << sim.LastError() << "\n";
        return 1;
    }
    // The flush matters: into a pipe, standard output is buffered, and a program waiting for the
    // path would not get it while the loop runs.
    std::cout << path << std::endl;

    // Taken after the path is printed, so the start-up time does not count towards the unplug
    // time.
    const auto started = drivesim::Clock::now();
    for (;;)
    {
        const timespec timeout{0, kPollMs * 1000000L};
        // Returns the signal's number, or -1 on a timeout. Any -1, an interrupted wait included,
        // simply leads to another pass.
        if (sigtimedwait(&stopSignals, nullptr, &timeout) >= 0)
        {
            break;
        }
        // Done before the unplug test, so the pass that unplugs still prints what was received up
        // to then.
        if (parsed.verbose)
        {
            PrintReceived(sim);
        }
        // Tested once a pass, so the time is a lower bound: with 250 and passes at about 100, 200
        // and 300 ms, the unplug comes at about 300 ms.
        if (parsed.unplugAfterMs >= 0 &&
            drivesim::Clock::now() - started >= std::chrono::milliseconds(parsed.unplugAfterMs))
        {
            sim.Unplug();
            std::cerr << "drivesim: unplugged\n";
            break;
        }
    }
    // Both ways out of the loop come through here, so Stop also runs after Unplug.
    sim.Stop();
    return 0;
}
