// A translation table maps a flat, dotted key to its text; "{{name}}" marks a value that
// the page inserts.
export type TranslationTable = Readonly<Record<string, string>>;
