// The event a Markdown view's element dispatches (bubbling) whenever what it shows grew or changed, for a
// scroller that keeps the end in view. A module of its own, so that listening does not fetch the view.
export const RENDERED_EVENT = "md-rendered";

export interface RenderedDetail {
  // The view shows all of its latest text (a long one fills in over many events).
  complete: boolean;
  // The text is long: the view lays out only what is in view (scrolling it all through costs as much as
  // laying all of it out).
  long: boolean;
}
