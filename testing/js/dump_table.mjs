// Prints a table of an Access file as JSON, its column names and its rows of
// texts in the forms the tests compare (testing/outside_readers.h):
//   node dump_table.mjs MODULES_DIR FILE TABLE
import fs from "fs";
import path from "path";
import { pathToFileURL } from "url";
const entry = path.join(process.argv[2], "mdb-reader", "lib", "node", "index.js");
const MDBReader = (await import(pathToFileURL(entry).href)).default;
const reader = new MDBReader(fs.readFileSync(process.argv[3]));
const table = reader.getTable(process.argv[4]);
const columns = table.getColumns();
const pad = (n) => String(n).padStart(2, "0");
const rows = table.getData().map((row) =>
  columns.map((c) => {
    const v = row[c.name];
    if (v === null || v === undefined) return null;
    if (typeof v === "boolean") return v ? "1" : "0";
    if (v instanceof Date)
      return `${v.getUTCFullYear()}-${pad(v.getUTCMonth() + 1)}-${pad(v.getUTCDate())} ` +
        `${pad(v.getUTCHours())}:${pad(v.getUTCMinutes())}:${pad(v.getUTCSeconds())}`;
    if (Buffer.isBuffer(v)) return v.toString("hex").toUpperCase();
    if (typeof v === "number" && (c.type === "float" || c.type === "double" || c.type === "currency"))
      return String(Number(v.toPrecision(6)));
    return String(v);
  }));
process.stdout.write(JSON.stringify({ columns: columns.map((c) => c.name), rows }));
