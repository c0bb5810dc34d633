package quarnel.frontend;

import java.net.URI;
import java.net.URISyntaxException;
import java.net.URLDecoder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.PreparedStatement;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.ArrayList;
import java.util.List;
import java.util.Properties;
import java.util.StringJoiner;

/**
 * The history's table in a database: an SQLite file, or a PostgreSQL server
 * that a whole line of stations shares. Appending is one transaction that
 * holds the table's write lock from reading the last record to inserting
 * the next, so that writers in several processes and stations keep one
 * chain. Public for programs that read a history by other means. Not
 * thread-safe: one store per thread.
 */
public final class HistoryStore implements AutoCloseable {
    static final String TABLE = "korvo_history";
    // How long a writer waits for another's lock, and for a server that does not answer.
    static final int BUSY_MS = 30_000, CONNECT_SECONDS = 5, SOCKET_SECONDS = 30;
    // Any number of ours: it keeps two first writers from creating the table at once.
    private static final long CREATE_LOCK = 0x4b6f72766f48L;

    private final Connection connection;
    private final boolean postgres;

    private HistoryStore(Connection connection, boolean postgres) {
        this.connection = connection;
        this.postgres = postgres;
    }

    static boolean isServer(String target) {
        return target.startsWith("jdbc:postgresql:") || target.startsWith("postgresql:") || target.startsWith("postgres:");
    }

    /** Opens `target` (a path or jdbc:sqlite: URL, or a PostgreSQL URL) and makes the table if it is not there. */
    public static HistoryStore open(String target) throws SQLException {
        // Seen once among writers in several processes opening a new file at
        // once: SQLite's fstat() failing at the first BEGIN. A moment later it
        // holds; a server gets no second try, as its time-outs are long.
        for (int attempt = 1;; attempt++) {
            HistoryStore store = isServer(target) ? server(target) : file(target);
            try {
                store.createTable();
                return store;
            } catch (SQLException | RuntimeException e) {
                store.close();
                if (store.postgres || attempt == 3 || !(e instanceof SQLException)) throw e;
            }
            try {
                Thread.sleep(50L * attempt);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                throw new SQLException("interrupted while opening " + target, e);
            }
        }
    }

    /** Loads what opening `target` needs (the driver and its native part) without opening it. */
    static void loadDriver(String target) throws SQLException {
        if (isServer(target)) {
            DriverManager.getDriver("jdbc:postgresql:");
            return;
        }
        try (Connection c = DriverManager.getConnection("jdbc:sqlite::memory:"); Statement s = c.createStatement()) {
            s.execute("SELECT 1");
        }
    }

    /** Whether `target` is a file that is not there (a server is never absent: it may be down). */
    static boolean absent(String target) {
        if (isServer(target)) return false;
        try {
            return !Files.exists(Paths.get(filePath(target)));
        } catch (java.nio.file.InvalidPathException e) {
            return false;  // a URL of the driver's own, such as :memory:
        }
    }

    private static String filePath(String target) {
        return target.startsWith("jdbc:sqlite:") ? target.substring("jdbc:sqlite:".length()) : target;
    }

    private static HistoryStore file(String target) throws SQLException {
        String path = filePath(target);
        Path parent = Paths.get(path).toAbsolutePath().getParent();
        try {
            if (parent != null) Files.createDirectories(parent);
        } catch (java.io.IOException e) {
            throw new SQLException("cannot make the folder " + parent + ": " + e, e);
        }
        Properties p = new Properties();
        p.setProperty("busy_timeout", String.valueOf(BUSY_MS));
        return new HistoryStore(DriverManager.getConnection("jdbc:sqlite:" + path, p), false);
    }

    private static HistoryStore server(String target) throws SQLException {
        Properties p = new Properties();
        p.setProperty("connectTimeout", String.valueOf(CONNECT_SECONDS));
        p.setProperty("socketTimeout", String.valueOf(SOCKET_SECONDS));
        p.setProperty("ApplicationName", "korvo-fe");
        DriverManager.setLoginTimeout(CONNECT_SECONDS * 2);
        Connection c = DriverManager.getConnection(jdbcUrl(target, p), p);
        c.setAutoCommit(false);
        return new HistoryStore(c, true);
    }

    /** A libpq-style postgresql://USER:PASSWORD@HOST:PORT/DB URL as JDBC's, its user and password in `p`. */
    static String jdbcUrl(String target, Properties p) throws SQLException {
        if (target.startsWith("jdbc:")) return target;
        try {
            URI uri = new URI(target);
            if (uri.getRawUserInfo() != null) {
                String[] user = uri.getRawUserInfo().split(":", 2);
                p.setProperty("user", URLDecoder.decode(user[0], StandardCharsets.UTF_8));
                if (user.length > 1) p.setProperty("password", URLDecoder.decode(user[1], StandardCharsets.UTF_8));
            }
            String host = uri.getHost() == null ? "localhost" : uri.getHost();
            return "jdbc:postgresql://" + host + (uri.getPort() > 0 ? ":" + uri.getPort() : "")
                + (uri.getRawPath() == null || uri.getRawPath().isEmpty() ? "/" : uri.getRawPath())
                + (uri.getRawQuery() == null ? "" : "?" + uri.getRawQuery());
        } catch (URISyntaxException e) {
            throw new SQLException("not a PostgreSQL URL: " + e.getMessage(), e);
        }
    }

    /** `target` fit to be shown: without a password. */
    static String shown(String target) {
        return target.replaceAll("(?i)(://[^:/@]*:)[^@/]*@", "$1***@").replaceAll("(?i)(password=)[^&]*", "$1***");
    }

    private void createTable() throws SQLException {
        StringJoiner columns = new StringJoiner(", ");
        columns.add("seq BIGINT PRIMARY KEY");
        for (HistoryRecord.Field f : HistoryRecord.FIELDS) {
            columns.add(f.column() + (f.number() ? " BIGINT" : " TEXT") + " NOT NULL"
                        + (f.name().equals("uuid") ? " UNIQUE" : ""));
        }
        columns.add("prev_hash TEXT NOT NULL").add("hash TEXT NOT NULL");
        // Looked for first without the write lock: a station's children all
        // open the history at once, and the table is nearly always there.
        if (tableExists()) return;
        try (Statement s = connection.createStatement()) {
            begin(s);
            if (postgres) s.execute("SELECT pg_advisory_xact_lock(" + CREATE_LOCK + ")");
            s.execute("CREATE TABLE IF NOT EXISTS " + TABLE + " (" + columns + ")");
            s.execute("CREATE INDEX IF NOT EXISTS " + TABLE + "_time ON " + TABLE + " (time)");
            commit(s);
        } catch (SQLException e) {
            rollback();
            throw e;
        }
    }

    private boolean tableExists() throws SQLException {
        String query = postgres ? "SELECT to_regclass(?) IS NOT NULL"
                                : "SELECT count(*) > 0 FROM sqlite_master WHERE type = 'table' AND name = ?";
        try (PreparedStatement q = connection.prepareStatement(query)) {
            q.setString(1, TABLE);
            try (ResultSet rs = q.executeQuery()) {
                boolean there = rs.next() && rs.getBoolean(1);
                if (postgres) connection.commit();
                return there;
            }
        } catch (SQLException e) {
            rollback();
            throw e;
        }
    }

    /**
     * Seals `r` as the next record of the chain and stores it; false (and
     * nothing stored) when a record with its uuid is there already.
     */
    public boolean append(HistoryRecord r) throws SQLException {
        try (Statement s = connection.createStatement()) {
            begin(s);
            // Self-conflicting, so one writer at a time; readers go on.
            if (postgres) s.execute("LOCK TABLE " + TABLE + " IN SHARE ROW EXCLUSIVE MODE");
            if (exists(r.text("uuid"))) {
                commit(s);
                return false;
            }
            long seq = 0;
            String prev = HistoryRecord.GENESIS;
            try (ResultSet last = s.executeQuery("SELECT seq, hash FROM " + TABLE + " ORDER BY seq DESC LIMIT 1")) {
                if (last.next()) {
                    seq = last.getLong(1);
                    prev = last.getString(2);
                }
            }
            r.seal(seq + 1, prev);
            insert(r);
            commit(s);
            return true;
        } catch (SQLException | RuntimeException e) {
            rollback();
            throw e;
        }
    }

    private boolean exists(String uuid) throws SQLException {
        try (PreparedStatement q = connection.prepareStatement("SELECT 1 FROM " + TABLE + " WHERE uuid = ?")) {
            q.setString(1, uuid);
            try (ResultSet rs = q.executeQuery()) {
                return rs.next();
            }
        }
    }

    private void insert(HistoryRecord r) throws SQLException {
        StringJoiner names = new StringJoiner(", "), marks = new StringJoiner(", ");
        names.add("seq");
        marks.add("?");
        for (HistoryRecord.Field f : HistoryRecord.FIELDS) {
            names.add(f.column());
            marks.add("?");
        }
        names.add("prev_hash").add("hash");
        marks.add("?").add("?");
        try (PreparedStatement q = connection.prepareStatement(
                 "INSERT INTO " + TABLE + " (" + names + ") VALUES (" + marks + ")")) {
            int at = 1;
            q.setLong(at++, r.seq);
            for (HistoryRecord.Field f : HistoryRecord.FIELDS) {
                if (f.number()) q.setLong(at++, r.number(f.name()));
                else q.setString(at++, r.text(f.name()));
            }
            q.setString(at++, r.prev);
            q.setString(at, r.hash);
            q.executeUpdate();
        }
    }

    /** The records in chain order, those from `from` (inclusive) to `to` (exclusive) when given. */
    public List<HistoryRecord> read(String from, String to) throws SQLException {
        StringJoiner names = new StringJoiner(", ");
        names.add("seq");
        for (HistoryRecord.Field f : HistoryRecord.FIELDS) names.add(f.column());
        names.add("prev_hash").add("hash");
        String where = (from == null ? "" : " AND time >= ?") + (to == null ? "" : " AND time < ?");
        List<HistoryRecord> records = new ArrayList<>();
        try (PreparedStatement q = connection.prepareStatement(
                 "SELECT " + names + " FROM " + TABLE + " WHERE 1 = 1" + where + " ORDER BY seq")) {
            int at = 1;
            if (from != null) q.setString(at++, from);
            if (to != null) q.setString(at, to);
            try (ResultSet rs = q.executeQuery()) {
                while (rs.next()) records.add(record(rs));
            }
            if (postgres) connection.commit();
        } catch (SQLException e) {
            rollback();
            throw e;
        }
        return records;
    }

    private static HistoryRecord record(ResultSet rs) throws SQLException {
        HistoryRecord r = new HistoryRecord();
        int at = 1;
        r.seq = rs.getLong(at++);
        for (HistoryRecord.Field f : HistoryRecord.FIELDS) {
            if (f.number()) r.set(f.name(), rs.getLong(at++));
            else r.set(f.name(), String.valueOf(rs.getString(at++)));
        }
        r.prev = String.valueOf(rs.getString(at++));
        r.hash = String.valueOf(rs.getString(at));
        return r;
    }

    // SQLite's transactions are our own statements, whatever the driver's
    // idea of them: BEGIN IMMEDIATE takes the write lock at once (waiting
    // up to BUSY_MS for it), so no two writers read the same last record.
    private void begin(Statement s) throws SQLException {
        if (!postgres) s.execute("BEGIN IMMEDIATE");
    }

    private void commit(Statement s) throws SQLException {
        if (postgres) connection.commit();
        else s.execute("COMMIT");
    }

    private void rollback() {
        try (Statement s = connection.createStatement()) {
            if (postgres) connection.rollback();
            else s.execute("ROLLBACK");
        } catch (SQLException e) {
            // no transaction was open, or the connection is broken; closing it is all that is left
        }
    }

    @Override
    public void close() {
        try {
            connection.close();
        } catch (SQLException e) {
            // nothing was pending
        }
    }
}
