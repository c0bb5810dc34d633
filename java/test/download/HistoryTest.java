package download;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.security.MessageDigest;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.Statement;
import java.time.LocalDate;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.UUID;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

import korvotest.Checks;
import korvotest.Postgres;
import quarnel.frontend.HistoryRecord;
import quarnel.frontend.HistoryStore;
import quarnel.frontend.Json;

/**
 * The download history in SQLite and on a PostgreSQL server started here: records of real
 * downloads, `history` filters and formats, parallel writers, the spool, and `history verify`.
 */
public final class HistoryTest {
    static final Checks c = new Checks("History");
    static String config, key;

    public static void main(String[] args) throws Exception {
        FrontEndTest.build = Paths.get(System.getProperty("korvo.tool")).getParent();
        // The history of an earlier run would be counted with this one's.
        Checks.removeTree(Paths.get(System.getenv().getOrDefault("KORVO_SPOOL", "spool")));
        config = DownloadTest.prepare("history-test-work", true);
        key = DownloadTest.key;
        try (Postgres pg = new Postgres()) {
            String file = work("line.sqlite");
            // libpq's form, with a password the trusting server ignores and korvo-fe must never show.
            String line = pg.database("line"), server = "postgresql://korvo:sekret@127.0.0.1:" + pg.port + "/line";
            for (String target : List.of(file, server)) recordsAndFilters(target);
            tampering(server, line);
            parallelWriters(work("parallel.sqlite"), pg.database("parallel"));
            spool(pg.database("spool"), pg);
        }
        c.finish();
    }

    static String work(String name) {
        return DownloadTest.work.resolve(name).toString();
    }

    static Object[] fe(String... args) throws Exception {
        return StationTest.fe(false, args);
    }

    static String sha256(String file) throws Exception {
        return java.util.HexFormat.of().formatHex(MessageDigest.getInstance("SHA-256").digest(Files.readAllBytes(Paths.get(file))));
    }

    // Three downloads (one verified with a login, one the device fails, one refused), then
    // what `history` shows of them with each filter.
    static void recordsAndFilters(String target) throws Exception {
        String[][] downloads = {  // simulator options, korvo-fe options, exit status
            {"--ident;SCANNER-A;--password 3;secret", "--station;st-1;--login;3:secret;--verify", "0"},
            {"--ident;SCANNER-B;--fail;7 at mFDprgdata 2", "--station;st-2", "4"},
            {"--ident;SCANNER-C;--access-level;4", "--station;st-2", "3"},
        };
        for (String[] d : downloads) {
            FrontEndTest.Simulator sim = new FrontEndTest.Simulator(d[0]);
            List<String> a = new ArrayList<>(List.of("--history", target, "--device", "tcp:127.0.0.1:" + sim.port));
            a.addAll(List.of(d[1].split(";")));
            a.addAll(List.of("download", config, key));
            Object[] r = fe(a.toArray(new String[0]));
            sim.stop();
            c.equal(Integer.parseInt(d[2]), r[0], target + ": download " + d[0] + ": " + r[1]);
            c.check(!r[1].toString().contains("history:"), target + ": recorded without a word: " + r[1]);
        }
        List<Map<String, Object>> all = records(target);
        c.equal(3, all.size(), target + ": three records");
        if (all.size() == 3) {
            Map<String, Object> first = all.get(0);
            String[][] fields = {  // field, value: which firmware went onto which device, by whom, with what result
                {"station", "st-1"}, {"level", "3"}, {"command", "download"}, {"identBefore", "SCANNER-A"},
                {"identAfter", "SCANNER-A"}, {"configName", config}, {"configSha256", sha256(config)},
                {"keySha256", sha256(key)}, {"code", "0"}, {"result", "succeeded"},
                {"user", System.getProperty("user.name")}, {"prev", HistoryRecord.GENESIS},
            };
            for (String[] f : fields) c.equal(f[1], Json.text(first, f[0]), target + ": record 1 " + f[0]);
            c.equal("[1, 2]", written(first), target + ": record 1 devices written");
            c.equal("device-failure -12 SCANNER-B ", Json.text(all.get(1), "result") + " " + Json.text(all.get(1), "code")
                    + " " + Json.text(all.get(1), "identBefore") + " " + Json.text(all.get(1), "identAfter"),
                    target + ": record 2");
            c.check(Json.number(first, "durationMs", -1) > 0, target + ": a duration");
        }
        String today = LocalDate.now().toString(), yesterday = LocalDate.now().minusDays(1).toString();
        String[][] filters = {  // history options, seq of the records listed
            {"", "1 2 3"},
            {"--ident SCANNER-B", "2"},
            {"--result succeeded", "1"},
            {"--result refused,device-failure", "2 3"},
            {"--from " + today + " --to " + today, "1 2 3"},
            {"--to " + yesterday, ""},
            {"--from " + LocalDate.now().plusDays(1) + "T00:00Z", ""},
        };
        for (String[] f : filters) {
            List<String> seqs = new ArrayList<>();
            for (Map<String, Object> m : records(target, f[0].isEmpty() ? new String[0] : f[0].split(" "))) {
                seqs.add(Json.text(m, "seq"));
            }
            c.equal(f[1], String.join(" ", seqs), target + ": history " + f[0]);
        }
        Object[] text = fe("--history", target, "--result", "device-failure", "history");
        c.check(text[1].toString().contains("2  ") && text[1].toString().contains("SCANNER-B")
                && text[1].toString().contains("device-failure (-12)  devices 1 failed, 2 not reached")
                && text[1].toString().contains("history: 1 record in "), target + ": text: " + text[1]);
        c.check(!text[1].toString().contains("sekret"), target + ": no password shown: " + text[1]);
        Object[] csv = fe("--history", target, "--csv", "history");
        String[] lines = csv[1].toString().split("\n");
        c.check(lines.length == 4 && lines[0].startsWith("seq,uuid,time,station,") && lines[1].startsWith("1,")
                && lines[1].contains(",\"[{\"\"number\"\": 1"), target + ": CSV: " + csv[1]);
        String none = work("none.sqlite");
        String[][] errors = {  // arguments, exit status, output contains
            {"--history " + target + " --from yesterday history", "2", "--from takes a date"},
            // A mistyped path is no empty history, and is not made one.
            {"--history " + none + " history verify", "1", "there is no history " + none},
            {"--history " + none + " --csv history", "1", "there is no history " + none},
        };
        for (String[] t : errors) {
            Object[] r = fe(t[0].split(" "));
            c.check(r[0].equals(Integer.parseInt(t[1])) && r[1].toString().contains(t[2]), t[0] + ": " + r[1]);
        }
        c.check(!Files.exists(Paths.get(none)), "no history made at " + none);
    }

    static List<Map<String, Object>> records(String target, String... options) throws Exception {
        List<String> a = new ArrayList<>(List.of("--history", target, "--json"));
        a.addAll(List.of(options));
        a.add("history");
        Object[] r = fe(a.toArray(new String[0]));
        List<Map<String, Object>> all = new ArrayList<>();
        for (Object o : Json.list(Json.object(Json.parse(r[1].toString().trim())).get("records"))) all.add(Json.object(o));
        return all;
    }

    static List<HistoryRecord> stored(String target) throws Exception {
        try (HistoryStore store = HistoryStore.open(target)) {
            return store.read(null, null);
        }
    }

    static String written(Map<String, Object> record) {
        List<Object> numbers = new ArrayList<>();
        for (Object d : Json.list(record.get("devices"))) {
            if (Json.text(Json.object(d), "outcome").equals("written")) numbers.add(Json.object(d).get("number"));
        }
        return numbers.toString();
    }

    // What was done to a chain of six records, and what `history verify` says of it.
    static void tampering(String server, String jdbc) throws Exception {
        String chain = work("chain.sqlite");
        try (HistoryStore store = HistoryStore.open(chain)) {
            for (int i = 1; i <= 6; i++) store.append(synthetic("tcp:127.0.0.1:" + (4000 + i)));
        }
        String renumber = "UPDATE korvo_history SET seq = seq + 100 WHERE seq >= 3;"
                          + "UPDATE korvo_history SET seq = seq - 99 WHERE seq >= 100;";
        String[][] cases = {  // what, SQL (";" between statements), a forged record 3 linked to, exit status, verify says
            {"untouched", "", "", "0", "6 records in " + chain + ", the chain is whole; the last is record 6, hash "},
            {"a field changed", "UPDATE korvo_history SET result = 'succeeded' WHERE seq = 3", "", "1",
             "record 3 was changed: (2024-05-01T10:00:03.000Z, tcp:127.0.0.1:4003) no longer matches its hash"},
            {"a link changed", "UPDATE korvo_history SET prev_hash = hash WHERE seq = 3", "", "1",
             "record 3 was changed: (2024-05-01T10:00:03.000Z, tcp:127.0.0.1:4003) matches neither"},
            {"one removed", "DELETE FROM korvo_history WHERE seq = 3", "", "1", "record 3 was removed (before record 4)"},
            {"the first removed", "DELETE FROM korvo_history WHERE seq = 1", "", "1", "record 1 was removed (before record 2)"},
            {"two removed", "DELETE FROM korvo_history WHERE seq IN (3, 4)", "", "1", "records 3 to 4 were removed (before record 5)"},
            {"removed, renumbered", "DELETE FROM korvo_history WHERE seq = 3;UPDATE korvo_history SET seq = seq - 1 WHERE seq > 3",
             "", "1", "record 3 does not follow record 2: a record between them was removed, or record 3 was inserted"},
            {"inserted, linked", renumber, "2", "1", "record 3 was inserted: record 4 follows the record before it"},
            {"inserted, unlinked", renumber, "none", "1", "record 3 was inserted: record 4 follows record 2"},
            {"appended", "INSERT INTO korvo_history SELECT 7, 'x', time, station, user_name, user_level, command, device,"
             + " ident_before, ident_after, config_name, config_sha256, key_sha256, devices, duration_ms, code, result,"
             + " 'forged', 'forged' FROM korvo_history WHERE seq = 6", "", "1", "record 7 was changed or inserted"},
        };
        for (int i = 0; i < cases.length; i++) {
            String[] t = cases[i];
            String copy = work("tampered-" + i + ".sqlite");
            Files.copy(Paths.get(chain), Paths.get(copy));
            try (Connection db = DriverManager.getConnection("jdbc:sqlite:" + copy); Statement s = db.createStatement()) {
                for (String sql : t[1].split(";")) if (!sql.isBlank()) s.execute(sql);
                if (!t[2].isEmpty()) forge(copy, s, t[2]);
            }
            Object[] r = fe("--history", copy, "history", "verify");
            c.equal(Integer.parseInt(t[3]), r[0], t[0] + ": exit status; " + r[1]);
            c.check(r[1].toString().contains(t[4].replace(chain, copy)), t[0] + ": \"" + t[4] + "\" in " + r[1]);
        }
        // The same on the server, and in the records of real downloads.
        Object[] whole = fe("--history", server, "history", "verify");
        c.check(whole[0].equals(0) && whole[1].toString().contains("3 records in postgresql://korvo:***@"),
                "the server's chain is whole: " + whole[1]);
        try (Connection db = DriverManager.getConnection(jdbc); Statement s = db.createStatement()) {
            s.execute("UPDATE korvo_history SET ident_before = 'SCANNER-X' WHERE seq = 2");
        }
        Object[] changed = fe("--history", server, "history", "verify");
        c.check(changed[0].equals(1) && changed[1].toString().contains("record 2 was changed"), "on the server: " + changed[1]);
    }

    static HistoryRecord synthetic(String device) {
        int n = Integer.parseInt(device.substring(device.length() - 1));
        return new HistoryRecord().set("uuid", UUID.randomUUID().toString())
            .set("time", "2024-05-01T10:00:0" + n + ".000Z").set("station", "bench").set("command", "download")
            .set("device", device).set("identBefore", "SCANNER").set("devices", "[]").set("result", "failed");
    }

    // A record 3 of a forger who knows the canonical form: linked to record `to`'s hash, or to none.
    static void forge(String file, Statement s, String to) throws Exception {
        HistoryRecord linkTo = stored(file).get(1);
        HistoryRecord forged = synthetic("tcp:forged:3").set("time", "2024-05-01T10:00:02.500Z");
        forged.seal(3, to.equals("2") ? linkTo.hash : "1".repeat(64));
        s.execute("CREATE TEMP TABLE f AS SELECT * FROM korvo_history WHERE seq = 2");
        s.execute("UPDATE f SET seq = 3, uuid = '" + forged.text("uuid") + "', time = '" + forged.text("time")
                  + "', device = 'tcp:forged:3', prev_hash = '" + forged.prev + "', hash = '" + forged.hash + "'");
        s.execute("INSERT INTO korvo_history SELECT * FROM f");
    }

    // Three processes of two threads each append at once to both databases: one chain each, nothing lost.
    static void parallelWriters(String file, String server) throws Exception {
        int processes = 3, threads = 2, each = 8;
        List<Process> writers = new ArrayList<>();
        for (int p = 0; p < processes; p++) {
            List<String> command = new ArrayList<>(List.of(Paths.get(System.getProperty("java.home"), "bin", "java").toString()));
            command.addAll(java.lang.management.ManagementFactory.getRuntimeMXBean().getInputArguments());
            command.addAll(List.of("-cp", System.getProperty("java.class.path"), Writer.class.getName(),
                                   String.valueOf(threads), String.valueOf(each), "w" + p, file, server));
            writers.add(new ProcessBuilder(command).redirectErrorStream(true).start());
        }
        for (Process w : writers) {
            String out = new String(w.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            c.check(w.waitFor(120, TimeUnit.SECONDS) && w.exitValue() == 0, "a writer: " + out);
        }
        int total = processes * threads * each;
        for (String target : List.of(file, server)) {
            List<HistoryRecord> records = stored(target);
            Set<String> devices = new HashSet<>();
            boolean numbered = true;
            for (int i = 0; i < records.size(); i++) {
                numbered &= records.get(i).seq == i + 1;
                devices.add(records.get(i).text("device"));
            }
            c.check(records.size() == total && numbered && devices.size() == total,
                    target + ": " + records.size() + " records, numbered in a row: " + numbered);
            Object[] r = fe("--history", target, "history", "verify");
            c.check(r[0].equals(0) && r[1].toString().contains(total + " records"), target + ": whole: " + r[1]);
        }
    }

    /** A writer process: THREADS THREADS_EACH TAG TARGET...; each thread appends to every target in turn. */
    public static final class Writer {
        public static void main(String[] args) throws Exception {
            int threads = Integer.parseInt(args[0]), each = Integer.parseInt(args[1]);
            List<Thread> all = new ArrayList<>();
            List<Throwable> failed = java.util.Collections.synchronizedList(new ArrayList<>());
            for (int t = 0; t < threads; t++) {
                String tag = args[2] + "-" + t;
                Thread thread = new Thread(() -> {
                    for (int target = 3; target < args.length; target++) {
                        try (HistoryStore store = HistoryStore.open(args[target])) {
                            for (int i = 0; i < each; i++) store.append(synthetic(tag + "-" + i + ":0"));
                        } catch (Exception e) {
                            failed.add(e);
                        }
                    }
                });
                thread.start();
                all.add(thread);
            }
            for (Thread t : all) t.join();
            for (Throwable e : failed) e.printStackTrace();
            System.exit(failed.isEmpty() ? 0 : 1);
        }
    }

    // A station whose database is out of reach keeps the record and writes it on its next run:
    // a server that is down, and a file whose folder cannot be made.
    static void spool(String server, Postgres pg) throws Exception {
        Path spoolRoot = Paths.get(System.getenv().getOrDefault("KORVO_SPOOL", "KORVO_SPOOL-is-not-set"));
        Path blocker = DownloadTest.work.resolve("not-a-folder");
        Files.writeString(blocker, "a file where the history's folder should be");
        String file = blocker.resolve("history.sqlite").toString();
        for (String target : List.of(server, file)) {
            boolean isServer = target.equals(server);
            if (isServer) pg.pause();
            FrontEndTest.Simulator sim = new FrontEndTest.Simulator("--ident;SPOOLED");
            Object[] r = fe("--history", target, "--device", "tcp:127.0.0.1:" + sim.port, "download", config, key);
            sim.stop();
            c.equal(0, r[0], target + ": the download itself succeeded: " + r[1]);
            c.check(r[1].toString().contains("history: cannot write to") && r[1].toString().contains(
                    "the record is kept in " + spoolRoot), target + ": says where the record waits: " + r[1]);
            c.equal(1L, spooled(spoolRoot), target + ": one record in the spool");
            if (isServer) {
                Object[] down = fe("--history", target, "history");
                c.check(down[0].equals(1) && down[1].toString().contains("1 record(s) wait in"), "listing while down: " + down[1]);
                pg.resume();
            } else {
                Files.delete(blocker);
            }
            // The next run: a listing for the server, another download for the file.
            Object[] next;
            if (isServer) {
                next = fe("--history", target, "--ident", "SPOOLED", "history");
            } else {
                FrontEndTest.Simulator again = new FrontEndTest.Simulator("--ident;LATER");
                next = fe("--history", target, "--device", "tcp:127.0.0.1:" + again.port, "download", config, key);
                again.stop();
            }
            c.check(next[0].equals(0) && next[1].toString().contains("wrote 1 record kept from an earlier run"),
                    target + ": the next run writes it: " + next[1]);
            c.equal(0L, spooled(spoolRoot), target + ": the spool is empty");
            List<Map<String, Object>> all = records(target);
            List<String> idents = new ArrayList<>();
            for (Map<String, Object> m : all) idents.add(Json.text(m, "identBefore"));
            c.equal(isServer ? "[SPOOLED]" : "[SPOOLED, LATER]", idents.toString(), target + ": the records in order");
            Object[] whole = fe("--history", target, "history", "verify");
            c.equal(0, whole[0], target + ": whole: " + whole[1]);
        }
    }

    static long spooled(Path root) throws Exception {
        if (!Files.isDirectory(root)) return 0;
        try (Stream<Path> files = Files.walk(root)) {
            return files.filter(f -> f.toString().endsWith(".json")).count();
        }
    }
}
