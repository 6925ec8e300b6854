// Element references ("e12"). A ref names one element for the life of the document. The numbering goes on
// from the base the extension keeps per tab, so a ref of an earlier page never names an element of a
// later one: it is reported as gone instead.
import { ActionError } from "../shared/errors";

const REF_PATTERN = /^e(\d+)$/;

export class RefRegistry {
  private next: number;
  private readonly base: number;
  private readonly byRef = new Map<string, WeakRef<Element>>();
  private readonly byElement = new WeakMap<Element, string>();

  constructor(base: number) {
    this.base = Math.max(1, Math.floor(base));
    this.next = this.base;
  }

  /** The number the next new ref would get. */
  get nextNumber(): number {
    return this.next;
  }

  refFor(el: Element): string {
    const known = this.byElement.get(el);
    if (known) return known;
    const ref = `e${this.next++}`;
    this.byElement.set(el, ref);
    this.byRef.set(ref, new WeakRef(el));
    return ref;
  }

  /** The element of a ref, or a plain error when the ref is malformed, unknown or its element is gone. */
  lookup(ref: unknown, name = "ref"): Element {
    if (typeof ref !== "string" || ref.trim() === "") throw new ActionError(`"${name}" must be a ref such as e12`);
    const key = ref.trim().replace(/^\[(.*)\]$/, "$1");
    if (!REF_PATTERN.test(key))
      throw new ActionError(`"${ref}" is not a ref: use a ref such as e12 from the snapshot`);
    const el = this.byRef.get(key)?.deref();
    if (!el) {
      const earlier = Number(REF_PATTERN.exec(key)![1]) < this.base;
      throw new ActionError(
        earlier
          ? `ref ${key} belongs to an earlier page: take a new snapshot and use its refs`
          : `no element ${key} on this page: take a new snapshot and use its refs`,
      );
    }
    if (!el.isConnected) throw new ActionError(`element ${key} is no longer on the page: take a new snapshot`);
    return el;
  }
}
