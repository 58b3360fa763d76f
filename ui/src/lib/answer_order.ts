// Calls of one kind may overlap (a timer's refresh and an action's own), and
// their answers may come back in any order. An answer to a call asked before
// one that has already answered is older than what the page shows, so it
// must not replace it.
export class AnswerOrder {
  private asked = 0;
  private shown = 0;

  // Numbers a call as it is asked.
  ask(): number {
    this.asked += 1;
    return this.asked;
  }

  // Whether the answer to call `n` may be shown; if so, it is the newest.
  accept(n: number): boolean {
    if (n < this.shown) return false;
    this.shown = n;
    return true;
  }
}
