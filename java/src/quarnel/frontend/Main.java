package quarnel.frontend;

import java.io.PrintStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.time.Instant;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;

import quarnel.firmwaredownload.Configurator;
import quarnel.firmwaredownload.ExeResponse;
import quarnel.firmwaredownload.Executor;
import quarnel.firmwaredownload.FirstStageExecutor;
import quarnel.firmwaredownload.TAVISInterface;

/** korvo-fe: the reference front end over the library's Java classes. */
public final class Main {
    static final String HELP = String.join("\n",
        "usage: korvo-fe [OPTIONS] COMMAND ARGUMENTS",
        "       korvo-fe --help | --version",
        "",
        "Commands:",
        "  connect                       read the device's identification",
        "  login LEVEL PASSWORD          log in at a user level",
        "  download CONFIG KEY           download a configuration; a device without",
        "                                application gets its application part, is",
        "                                reconnected and gets the rest in a second call",
        "  check CONFIG KEY              a dry run: every check of a download and which",
        "                                devices it would write; nothing is written",
        "  first-stage CONFIG            first-stage download of the APP device",
        "  build PROJECT                 build a download configuration from a project",
        "  devices                       list the serial ports; with --probe, what answers on each",
        "  line download CONFIG KEY      a station: download to every --device at once, each",
        "                                in a korvo-fe of its own, with a live table, a log",
        "                                file per device (--log-dir DIR) and a summary",
        "  history [verify]              list the download history (--ident TEXT, --from",
        "                                TIME, --to TIME, --result WORD[,WORD], --csv), or",
        "                                check that no record was changed, removed or inserted",
        "",
        "Options:",
        "  --device tcp:HOST:PORT | serial:PATH   the device (all commands but build;",
        "                  line takes several, and --devices FILE with one a line)",
        "  --login LEVEL:PASSWORD   log in before download or check",
        "  --skip N, --only N       leave device N out / write only device N (from 1,",
        "                           as korvo-fe, korvo-sim and korvo inspect number them)",
        "  --verify        after a download, wait for the device to come back and read",
        "                  its identification again",
        "  --json          print one JSON result object (with the library's report)",
        "  --plain         plain status lines even on a terminal",
        "  --comm NAME     communication name, \"Keta A\" (default) or \"Keta B\"",
        "  --baud N        line speed the library uses for its own COM port (9600)",
        "  --reconnect-seconds N   how long to wait for a rebooted device (30)",
        "  --history PATH|URL   where downloads are recorded: an SQLite file (default",
        "                  $KORVO_HISTORY, else ~/.local/share/korvo/history.sqlite) or",
        "                  postgresql://USER:PASSWORD@HOST:PORT/DB (or a jdbc:postgresql: URL)",
        "  --station NAME  the station's name in the history (default: the host's name)",
        "  --events        for a program driving korvo-fe: JSON lines of progress, then",
        "                  the JSON result; a line \"stop\" on standard input, or its end,",
        "                  acts as Ctrl-C, and SIGINT is left to the driving program",
        "  --probe         devices: ask each port for the identification of its device",
        "  --ports GLOB    devices: look at the ports GLOB matches ('/dev/ttyUSB*') instead",
        "                  of those the system reports (may be given more than once)",
        "  --probe-ms N    devices: how long a probe waits for an answer (1000)",
        "  --log FILE      append a trace of the session to FILE: every telegram with its",
        "                  time, the status and debug lines, the output and the report",
        "  -v, --verbose   show the library's debug lines (on standard error)",
        "",
        "Finding the device: korvo-fe devices --probe lists the serial ports and the",
        "identification each device answers; a port another program holds is listed",
        "as in use and left alone. Then use --device serial:PORT. A device on the",
        "network is reached with --device tcp:HOST:PORT.",
        "",
        "When a download fails: run it again with --log trace.txt and send trace.txt",
        "with the ticket; it holds no password.",
        "",
        "Exit status: 0 success; 1 failed (configuration, key file, other errors);",
        "2 usage error; 3 refused (login, access rights, downloader version);",
        "4 device failure (no answer, error answer, lost line); 5 nothing was",
        "written (or a check found nothing to write); 6 the device did not come back",
        "as it should (--verify); 130 interrupted. Ctrl-C during a download aborts it",
        "on the device and reboots the device; a second Ctrl-C exits at once.",
        "line: 0 every download succeeded, 7 some did, 8 none did, 130 interrupted.",
        "Every download is recorded in the history; one that cannot reach it waits",
        "in a spool ($KORVO_SPOOL, else ~/.local/share/korvo/spool) for the next run.",
        "The result codes are listed in docs/front-end.md.",
        "");

    // How long korvo-fe waits for the device to take its own abort.
    static final long ABORT_WAIT_MS = 3000;

    private interface Body {
        int run(List<String> arguments) throws InterruptedException;
    }

    // `arguments` -1: the body checks them. `options`: those of this command alone.
    private record Command(int arguments, boolean needsDevice, Set<String> options, Body body) {
        Command(int arguments, boolean needsDevice, Body body) {
            this(arguments, needsDevice, Set.of(), body);
        }
    }

    // The options of one command each, and which of them take no value.
    private static final Set<String> COMMAND_OPTIONS = new HashSet<>(Station.OPTIONS);
    private static final Set<String> COMMAND_FLAGS = new HashSet<>(History.FLAGS);
    static {
        COMMAND_OPTIONS.addAll(History.OPTIONS);
    }

    private final Map<String, Command> commands = new LinkedHashMap<>();
    private PrintStream out, err;  // into the trace as well, with --log
    private final PrintStream debugOut;
    private final boolean terminal;
    private final Interruption interruption;
    private final Map<String, Object> json = new LinkedHashMap<>();
    private boolean jsonOutput, plain, verify, probe, verbose, debugForwarded;
    private String device, comm = "Keta A", baud = "9600", login, logFile;
    private int skip = -1, only = -1, reconnectSeconds = 30, probeMs = DeviceListing.DEFAULT_PROBE_MS;
    private final List<String> ports = new ArrayList<>();
    private SessionLog log = SessionLog.NONE;
    private String ident = "";
    private final List<String> devices = new ArrayList<>();
    private final Map<String, String> commandOptions = new LinkedHashMap<>();
    private String history, station;
    private boolean events;
    private String[] args;
    private int commandAt = -1;
    private TAVISInterface tavis;
    private TelegramLine line;
    private Progress progress;
    private Thread ticker;

    private Main(PrintStream out, PrintStream err, boolean terminal, Interruption interruption) {
        this.out = out;
        this.err = err;
        this.debugOut = err;
        this.terminal = terminal;
        this.interruption = interruption;
        commands.put("connect", new Command(0, true, a -> connect()));
        commands.put("login", new Command(2, true,
            a -> connect() != Results.OK ? Results.DEVICE : login(a.get(0), a.get(1))));
        commands.put("download", new Command(2, true,
            a -> recorded("download", a.get(0), a.get(1), () -> download(a.get(0), a.get(1)))));
        commands.put("check", new Command(2, true, a -> check(a.get(0), a.get(1))));
        commands.put("first-stage", new Command(1, true,
            a -> recorded("first-stage", a.get(0), null, () -> firstStage(a.get(0)))));
        commands.put("build", new Command(1, false, a -> build(a.get(0))));
        commands.put("devices", new Command(0, false,
            a -> new DeviceListing(this.out, json, log, jsonOutput).run(ports, probe, probeMs)));
        commands.put("line", new Command(3, false, Station.OPTIONS, this::station));
        commands.put("history", new Command(-1, false, History.OPTIONS, this::history));
    }

    public static void main(String[] args) {
        String tty = System.getProperty("korvo.fe.terminal");
        boolean terminal = tty != null ? Boolean.parseBoolean(tty) : System.console() != null;
        Interruption interruption = new Interruption(System.err);
        if (Arrays.asList(args).contains("--events")) interruption.takeFrom(System.in);
        else interruption.install();
        int status = run(args, System.out, System.err, terminal, interruption);
        System.out.flush();
        System.exit(status);
    }

    /** The version korvo.jar's manifest gives; "unknown" when run from loose classes. */
    static String version() {
        String v = Main.class.getPackage().getImplementationVersion();
        return v != null ? v : "unknown";
    }

    /** Runs one command; returns the exit status. */
    public static int run(String[] args, PrintStream out, PrintStream err, boolean terminal) {
        return run(args, out, err, terminal, new Interruption(err));
    }

    static int run(String[] args, PrintStream out, PrintStream err, boolean terminal, Interruption interruption) {
        Main main = new Main(out, err, terminal, interruption);
        int status = Results.FAILED;
        try {
            return status = main.command(args);
        } catch (IllegalArgumentException e) {
            main.err.println("korvo-fe: " + e.getMessage());
            main.err.println("Try korvo-fe --help.");
            return status = Results.USAGE;
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            main.err.println("korvo-fe: interrupted");
            return status = Results.FAILED;
        } finally {
            if (main.ticker != null) main.ticker.interrupt();
            if (main.line != null) main.line.close();
            if (main.debugForwarded) TAVISInterface.setDebugLines(null);
            main.log.end(status);
        }
    }

    private int command(String[] args) throws InterruptedException {
        this.args = args;
        List<String> words = new ArrayList<>();
        for (int i = 0; i < args.length; i++) {
            String a = args[i];
            switch (a) {
                case "--help": case "-h": out.print(HELP); return Results.OK;
                case "--version": out.println("korvo-fe " + version()); return Results.OK;
                case "--json": jsonOutput = true; break;
                case "--plain": plain = true; break;
                case "--verify": verify = true; break;
                case "--device": device = value(args, ++i, a); devices.add(device); break;
                case "--comm": comm = value(args, ++i, a); break;
                case "--baud": baud = value(args, ++i, a); break;
                case "--login": login = value(args, ++i, a); break;
                case "--skip": skip = deviceIndex(value(args, ++i, a), a); break;
                case "--only": only = deviceIndex(value(args, ++i, a), a); break;
                case "--reconnect-seconds": reconnectSeconds = number(value(args, ++i, a), a); break;
                case "--probe": probe = true; break;
                case "--ports": ports.add(value(args, ++i, a)); break;
                case "--probe-ms": probeMs = number(value(args, ++i, a), a); break;
                case "--log": logFile = value(args, ++i, a); break;
                case "-v": case "--verbose": verbose = true; break;
                case "--history": history = value(args, ++i, a); break;
                case "--station": station = value(args, ++i, a); break;
                case "--events": events = jsonOutput = true; break;
                default:
                    if (COMMAND_OPTIONS.contains(a)) {
                        commandOptions.put(a, COMMAND_FLAGS.contains(a) ? "" : value(args, ++i, a));
                        break;
                    }
                    if (a.startsWith("--")) throw new IllegalArgumentException("unknown option " + a);
                    if (words.isEmpty()) commandAt = i;
                    words.add(a);
            }
        }
        if (words.isEmpty()) throw new IllegalArgumentException("no command given");
        String name = words.get(0);
        Command command = commands.get(name);
        if (command == null) throw new IllegalArgumentException("unknown command " + name);
        for (String option : commandOptions.keySet()) {
            if (!command.options().contains(option)) throw new IllegalArgumentException(option + " is not an option of " + name);
        }
        if (command.arguments() >= 0 && words.size() != command.arguments() + 1) {
            throw new IllegalArgumentException(name + " takes " + command.arguments() + " argument(s)");
        }
        if (login != null && !login.contains(":")) throw new IllegalArgumentException("--login takes LEVEL:PASSWORD");
        if (probeMs < 1 || probeMs > 60000) throw new IllegalArgumentException("--probe-ms takes 1 to 60000");
        if (logFile != null && !startLog(args)) return Results.FAILED;
        // Debug lines stay out of the output: into the trace, and shown with -v.
        TAVISInterface.setDebugLines(this::debugLine);
        debugForwarded = true;
        json.put("command", name);
        long start = System.nanoTime();
        if (command.needsDevice()) setUp();
        int status = command.body().run(words.subList(1, words.size()));
        if (line != null && !line.lastError().isEmpty()) json.put("lineError", line.lastError());
        json.put("durationMs", (System.nanoTime() - start) / 1_000_000);
        if (progress != null) progress.finish();
        if (jsonOutput) out.println(Json.write(json));
        log.reports(json);
        return status;
    }

    private boolean startLog(String[] args) {
        try {
            log = SessionLog.open(logFile, args, debugOut);
        } catch (java.io.IOException e) {
            err.println("korvo-fe: the trace " + logFile + " cannot be written: " + e.getMessage());
            return false;
        }
        out = log.tee(out, "out");
        err = log.tee(err, "err");
        return true;
    }

    private void debugLine(String text) {
        log.debug(text);
        if (verbose) debugOut.print(text.endsWith("\n") ? text : text + "\n");
    }

    private void setUp() {
        if (device == null) throw new IllegalArgumentException("--device tcp:HOST:PORT or serial:PATH is needed");
        TelegramLine.Address address = TelegramLine.Address.parse(device);
        Progress.Mode mode = events ? Progress.Mode.EVENTS : jsonOutput ? Progress.Mode.QUIET
                           : terminal && !plain ? Progress.Mode.BAR : Progress.Mode.LINES;
        tavis = new TAVISInterface();
        line = new TelegramLine(address, tavis, (text, percent) -> progress.status(text, percent));
        line.log(log);
        progress = new Progress(out, mode, line::dataBytes);
        TAVISInterface.setDeviceLine(line);
        // The library falls back to its own serial port: the same terminal.
        tavis.SetupJNI(comm, baud, address.serial() ? address.path() : "");
        ticker = new Thread(this::tick, "korvo-fe-ticker");
        ticker.setDaemon(true);
        ticker.start();
    }

    // Says so while the device keeps the library waiting, or stores without progress.
    private void tick() {
        try {
            for (;;) {
                Thread.sleep(1000);
                String waiting = line.waitingFor();
                long waited = line.waitedMs() / 1000, limit = timeoutSeconds(waiting);
                if (waiting != null && waited >= 3 && waited <= limit) {
                    progress.note("waiting for the device (" + waited + " s of " + limit + ")");
                } else if (progress.lastText().startsWith("Storing") && progress.unchangedMs() >= 5000) {
                    progress.note("the device is storing: no progress for " + progress.unchangedMs() / 1000 + " s");
                }
            }
        } catch (InterruptedException e) {
            // the command is over
        }
    }

    // The library's time-out of a command (docs/front-end.md).
    private long timeoutSeconds(String command) {
        if (command == null) return 0;
        switch (command) {
            case "DeviceIdent": return 5;
            case "mFDsrt2ndstgldr": return 30;
            case "mFDexedwnld": return ident.equals("No Program") ? 120 : 30;
            default: return 20;
        }
    }

    private int connect() {
        ident = tavis.ConnectDeviceIF();
        json.put("ident", ident);
        if (ident.isEmpty()) {
            json.put("result", -1);
            err.println("korvo-fe: no device answered on " + device + lineError());
            return Results.DEVICE;
        }
        json.put("result", 0);
        json.putIfAbsent("identBefore", ident);
        if (events) progress.event("ident", ident);
        text("device: " + ident);
        return Results.OK;
    }

    private int login(String level, String password) {
        int rc = tavis.LoginDeviceIF(level, password);
        json.put("result", rc);
        text("login at level " + level + (rc == 0 ? ": granted" : ": refused"));
        return rc == 0 ? Results.OK : Results.REFUSED;
    }

    private boolean loginIfAsked() {
        if (login == null) return true;
        int colon = login.indexOf(':');
        return login(login.substring(0, colon), login.substring(colon + 1)) == Results.OK;
    }

    // Said before any device is asked: a file that is not there.
    private boolean readable(String path, String role) {
        Path p = Paths.get(path);
        if (Files.isRegularFile(p) && Files.isReadable(p)) return true;
        String why = Files.exists(p) ? "cannot be read" : "does not exist";
        json.put("error", role + " " + path + " " + why);
        err.println("korvo-fe: the " + role + " " + path + " " + why);
        return false;
    }

    private int download(String config, String key) throws InterruptedException {
        if (!readable(config, "configuration") || !readable(key, "key file")) return Results.FAILED;
        if (connect() != Results.OK) return Results.DEVICE;
        String before = ident;
        if (!loginIfAsked()) return Results.REFUSED;
        List<Map<String, Object>> reports = new ArrayList<>();
        ExeResponse r = execute(config, key, skip, reports);
        boolean second = r.iManagerError == 0 && r.bOnlyAppDownloaded && !line.interrupted();
        json.put("onlyApplicationDownloaded", r.bOnlyAppDownloaded);
        json.put("deviceUploaded", r.iDeviceWhichWasUploaded);
        if (second) {
            // The device now runs its new application: reconnect, then the rest.
            progress.finish();
            text("application part downloaded to device " + (r.iDeviceWhichWasUploaded + 1)
                 + "; reconnecting for the remaining devices");
            if (!hasApplication(waitForDevice())) {
                report(r, reports);
                err.println("korvo-fe: the device did not come back with its application within "
                            + reconnectSeconds + " s" + lineError());
                return Results.DEVICE;
            }
            if (!loginIfAsked()) return Results.REFUSED;
            r = execute(config, key, r.iDeviceWhichWasUploaded, reports);
        }
        json.put("secondCall", second);
        int status = report(r, reports);
        if (line.interrupted()) return stopped(reports);
        return status == Results.OK && verify ? verify(before, reports) : status;
    }

    private ExeResponse execute(String config, String key, int skipIndex, List<Map<String, Object>> reports) {
        // A device without application starts no second loader: its session is 0.
        line.startDownload(ident.equals("No Program") ? 0 : -1);
        interruption.during(line::interrupt, line::hurry);
        try {
            return new Executor().ExecuteDownloadIF(config, key, skipIndex, only);
        } finally {
            interruption.during(null, null);
            reports.add(lastReport());
        }
    }

    private static Map<String, Object> lastReport() {
        String text = Executor.GetLastReportIF();
        return text == null || text.isEmpty() ? new LinkedHashMap<>() : Json.object(Json.parse(text));
    }

    // The download's result, what became of each device, and hints; the exit status.
    private int report(ExeResponse r, List<Map<String, Object>> reports) {
        Map<String, Object> last = reports.get(reports.size() - 1);
        json.put("result", r.iManagerError);
        json.put("text", Results.text("download", r.iManagerError));
        json.put("deviceError", r.iDeviceError);
        json.put("additionalInfo", r.sAdditionalInfo == null ? "" : r.sAdditionalInfo);
        progress.finish();
        String info = r.sAdditionalInfo == null || r.sAdditionalInfo.isEmpty() ? "" : "; " + r.sAdditionalInfo;
        text("download: result " + r.iManagerError + " (" + Results.text("download", r.iManagerError)
             + "), device error " + r.iDeviceError + info + lineError());
        List<Map<String, Object>> devices = ReportText.devices(reports);
        ReportText.outcomes(devices).forEach(this::text);
        String answer = ReportText.deviceAnswer(last);
        if (!answer.isEmpty() && !line.interrupted()) text(answer);
        List<Long> written = ReportText.written(devices);
        json.put("written", written);
        json.put("nothingWritten", written.isEmpty());
        int status = Results.downloadStatus(r.iManagerError);
        if (status == Results.OK && written.isEmpty()) {
            text("download: nothing was written to the device");
            status = Results.NOTHING_WRITTEN;
        }
        List<String> hints = new ArrayList<>();
        for (Map<String, Object> report : reports) {
            for (String h : ReportText.hints(report, ident, login)) if (!hints.contains(h)) hints.add(h);
        }
        hints.forEach(h -> text("hint: " + h));
        json.put("hints", hints);
        if (reports.size() > 1) json.put("firstReport", reports.get(0));
        json.put("report", last);
        return status;
    }

    // After Ctrl-C: the library has aborted and rebooted the device where it
    // had started it; where it did not (a device without application),
    // korvo-fe does. Then what the device holds.
    private int stopped(List<Map<String, Object>> reports) throws InterruptedException {
        long session = line.session();
        boolean aborted = line.answeredSinceInterrupt("mFDabrtdwnld");
        if (session >= 0 && !line.sentSinceInterrupt("mFDabrtdwnld")) {
            aborted = line.sendAside("mFDabrtdwnld", String.format(" %X 0", session), ABORT_WAIT_MS);
        }
        if (session >= 0 && !line.sentSinceInterrupt("mSCsoftreset")) line.sendAside("mSCsoftreset", " 0", 0);
        List<String> held = new ArrayList<>();
        for (Map<String, Object> d : ReportText.devices(reports)) {
            String outcome = Json.text(d, "outcome");
            String n = "device " + Json.number(d, "number", 0);
            if (outcome.equals("written")) held.add(n + " has its new data");
            else if (outcome.equals("failed")) held.add(n + " was cut short: what it holds is up to the device");
            else if (!outcome.equals("skipped")) held.add(n + " keeps what it had");
        }
        err.println("korvo-fe: interrupted during \"" + progress.lastText() + "\": "
                    + (session < 0 ? "the device had not been told to take data; nothing was written"
                       : (aborted ? "the download was aborted on the device" : "the device did not answer the abort")
                         + " and the device was told to reboot"));
        if (session >= 0) err.println("korvo-fe: " + String.join("; ", held) + ". Download again.");
        json.put("interrupted", true);
        return Interruption.EXIT_STATUS;
    }

    // Polls until the device answers with an application or the time is up;
    // the last identification seen ("" when none).
    private String waitForDevice() throws InterruptedException {
        line.close();
        String seen = "";
        long deadline = System.nanoTime() + reconnectSeconds * 1_000_000_000L;
        while (System.nanoTime() < deadline) {
            Thread.sleep(500);
            String answer = tavis.ConnectDeviceIF();
            if (!answer.isEmpty()) seen = answer;
            if (hasApplication(answer)) {
                json.put("ident", answer);
                ident = answer;
                return answer;
            }
        }
        return seen;
    }

    private static boolean hasApplication(String ident) {
        return !ident.isEmpty() && !ident.equals("No Program");
    }

    // --verify: the device must come back, and with an application when the
    // download wrote one.
    private int verify(String before, List<Map<String, Object>> reports) throws InterruptedException {
        boolean application = false;
        for (Map<String, Object> d : ReportText.devices(reports)) {
            application |= Json.text(d, "outcome").equals("written")
                && (Json.text(d, "type").equals("APP") || Json.text(d, "transfer").equals("boot loader"));
        }
        text("verify: waiting for the device to come back ...");
        String after = waitForDevice();
        Map<String, Object> v = new LinkedHashMap<>();
        v.put("before", before);
        v.put("after", after);
        json.put("verify", v);
        if (after.isEmpty()) {
            v.put("ok", false);
            err.println("korvo-fe: verify: the device did not come back within " + reconnectSeconds + " s" + lineError());
            return Results.NOT_VERIFIED;
        }
        text("verify: identification before \"" + before + "\", after \"" + after + "\""
             + (before.equals(after) ? " (unchanged)" : " (changed)"));
        boolean ok = hasApplication(after) || !application;
        v.put("ok", ok);
        if (!ok) {
            err.println("korvo-fe: verify: the device came back without an application after a download that wrote one");
            return Results.NOT_VERIFIED;
        }
        text("verify: the device is back" + (hasApplication(after) ? " with its application" : ""));
        return Results.OK;
    }

    private int check(String config, String key) throws InterruptedException {
        if (!readable(config, "configuration") || !readable(key, "key file")) return Results.FAILED;
        if (connect() != Results.OK) return Results.DEVICE;
        if (!loginIfAsked()) return Results.REFUSED;
        String text = new Executor().DryRunDownloadIF(config, key, skip, only);
        Map<String, Object> report = text == null || text.isEmpty() ? new LinkedHashMap<>()
                                     : Json.object(Json.parse(text));
        int code = (int) Json.number(report, "result", -1);
        json.put("result", code);
        json.put("text", Results.text("dry run", code));
        progress.finish();
        ReportText.trace(report).forEach(l -> text("  " + l));
        List<Map<String, Object>> devices = ReportText.devices(List.of(report));
        if (code == 0) ReportText.outcomes(devices).forEach(this::text);
        String answer = ReportText.deviceAnswer(report);
        if (!answer.isEmpty()) text(answer);
        text("check: result " + code + " (" + Results.text("dry run", code) + ")");
        List<Long> would = ReportText.written(devices);
        json.put("wouldWrite", would);
        int status = Results.downloadStatus(code);
        if (status == Results.OK && would.isEmpty()) {
            text("check: the download would write nothing to the device");
            status = Results.NOTHING_WRITTEN;
        }
        List<String> hints = ReportText.hints(report, ident, login);
        hints.forEach(h -> text("hint: " + h));
        json.put("hints", hints);
        json.put("report", report);
        return status;
    }

    private int firstStage(String config) {
        if (!readable(config, "configuration")) return Results.FAILED;
        if (connect() != Results.OK) return Results.DEVICE;
        int[] parts = {0};
        // The library reports no status here: the parts going out are the progress.
        line.onCommand(name -> {
            if (name.equals("mFDexedwnld")) {
                progress.note("First stage: part " + ++parts[0] + " sent, " + line.dataBytes() + " bytes");
            }
        });
        line.startDownload(0);
        interruption.during(line::interrupt, line::hurry);
        ExeResponse r;
        try {
            r = FirstStageExecutor.ExecuteFirstStageDownloadIF(config);
        } finally {
            interruption.during(null, null);
            line.onCommand(name -> { });
        }
        Map<String, Object> report = lastReport();
        Map<String, Object> stage = Json.object(report.get("firstStage"));
        json.put("result", r.iManagerError);
        json.put("text", Results.text("first stage", r.iManagerError));
        json.put("deviceError", r.iDeviceError);
        json.put("report", report);
        progress.finish();
        text("first stage: result " + r.iManagerError + " (" + Results.text("first stage", r.iManagerError)
             + "), device result " + r.iDeviceError);
        if (stage.containsKey("device")) {
            text("first stage: device " + Json.text(Json.object(stage.get("device")), "number") + ": "
                 + Json.text(stage, "parts") + " parts, " + Json.text(stage, "bytes") + " bytes");
        }
        String answer = ReportText.deviceAnswer(report);
        if (!answer.isEmpty() && !line.interrupted()) text(answer);
        ReportText.hints(report, ident, login).forEach(h -> text("hint: " + h));
        if (line.interrupted()) {
            err.println("korvo-fe: interrupted: the first stage was aborted on the device");
            json.put("interrupted", true);
            return Interruption.EXIT_STATUS;
        }
        return Results.firstStageStatus(r.iManagerError);
    }

    private int build(String project) {
        if (!readable(project, "project")) return Results.FAILED;
        int rc = new Configurator().CreateConfigFileIF(project);
        Map<String, Object> report = lastReport();
        Map<String, Object> built = Json.object(report.get("build"));
        json.put("result", rc);
        json.put("report", report);
        text("build: result " + rc + " (" + Results.text("build", rc) + ")");
        for (Object w : Json.list(built.get("warnings"))) text("build: warning: " + w);
        if (!Json.text(built, "diagnostic").isEmpty()) text("build: " + Json.text(built, "diagnostic"));
        if (rc == 0) text("build: wrote " + Json.text(built, "output"));
        for (Object o : Json.list(built.get("devices"))) {
            Map<String, Object> d = Json.object(o);
            text("  device " + Json.text(d, "number") + ": " + Json.text(d, "conversion") + " -> "
                 + Json.text(d, "dataType") + ", " + Json.text(d, "payloadBytes") + " bytes");
        }
        return rc == 0 ? Results.OK : Results.FAILED;
    }

    private interface Run {
        int run() throws InterruptedException;
    }

    // Every download goes into the history, whatever became of it.
    private int recorded(String command, String config, String key, Run body) throws InterruptedException {
        Instant start = Instant.now();
        long started = System.nanoTime();
        History h = History.of(history, station);
        h.prepare(config, key, () -> line != null && line.dataBytes() > 0);
        int status = body.run();
        HistoryRecord r = h.of(new History.Download(command, device, login, config, key, start,
                                                    (System.nanoTime() - started) / 1_000_000, status, json));
        // A Ctrl-C now would lose the record of what was done: one more is needed.
        interruption.during(() -> { }, null);
        boolean stored;
        try {
            stored = h.record(r, err);
        } finally {
            interruption.during(null, null);
        }
        json.put("history", stored ? Map.of("seq", r.seq, "hash", r.hash) : Map.of("spooled", h.spool.dir().toString()));
        return status;
    }

    private int station(List<String> a) throws InterruptedException {
        if (!a.get(0).equals("download")) throw new IllegalArgumentException("line takes download CONFIG KEY");
        History h = History.of(history, station);
        Station.Settings settings = new Station.Settings(devices, commandOptions, args, commandAt, jsonOutput,
                                                         terminal && !plain, h.target, h.station);
        return new Station(settings, out, err, interruption, json).run(a.get(1), a.get(2));
    }

    private int history(List<String> a) {
        if (jsonOutput && commandOptions.containsKey("--csv")) throw new IllegalArgumentException("--csv or --json, not both");
        History h = History.of(history, station);
        if (a.isEmpty()) return h.list(commandOptions, json, this::text, out, err);
        if (a.size() == 1 && a.get(0).equals("verify") && !commandOptions.containsKey("--csv")) {
            return h.verify(json, this::text, err);
        }
        throw new IllegalArgumentException("history takes no argument, or verify (without --csv)");
    }

    private String lineError() {
        String e = line == null ? "" : line.lastError();
        return e.isEmpty() ? "" : " (" + e + ")";
    }

    private void text(String s) {
        if (events && progress != null) progress.event("line", s);
        else if (!jsonOutput) out.println(s);
    }

    private static String value(String[] args, int i, String option) {
        if (i >= args.length) throw new IllegalArgumentException(option + " needs a value");
        return args[i];
    }

    private static int number(String text, String option) {
        try {
            return Integer.parseInt(text);
        } catch (NumberFormatException e) {
            throw new IllegalArgumentException(option + " needs a number, not " + text);
        }
    }

    // Devices are numbered from 1 for people; the natives take the index.
    private static int deviceIndex(String text, String option) {
        int n = number(text, option);
        if (n < 1) throw new IllegalArgumentException(option + " takes a device number from 1, not " + text);
        return n - 1;
    }
}
