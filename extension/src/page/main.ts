// Entry of the script the extension puts into a page. It installs one `PageAgent` per document; a second
// injection into the same document keeps the first, and with it the document's refs.
import { PageAgent } from "./agent";

declare global {
  var __kivoPage: PageAgent | undefined;
}

globalThis.__kivoPage ??= new PageAgent(document);
