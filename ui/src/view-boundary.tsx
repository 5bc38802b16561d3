// Keeps an error thrown while a view draws inside that view: the error is logged and the view is
// drawn again without the data it was drawing; one that throws again at once shows its failure
// state until its inputs change. The state the view was drawn from lives above the boundary and
// stays.
import { Component, type ReactNode } from "react";

export interface ViewBoundaryProps {
  /** Names the view in the console. */
  view: string;
  /** The view: whatever its components throw while they draw is caught. */
  children: ReactNode;
  /** The view's failure state: drawn when the view cannot draw itself. */
  fallback: ReactNode;
  /** Drops the data the view was drawing, before it is drawn again. */
  onError?: () => void;
  /** What the view is drawn from: a change of any of them draws it again. */
  inputs?: readonly unknown[];
}

interface ViewBoundaryState {
  failed: boolean;
  /** Drawn again after an error and not yet drawn through: a new error keeps the failure state. */
  retried: boolean;
  inputs: readonly unknown[];
}

const noInputs: readonly unknown[] = [];

const sameInputs = (a: readonly unknown[], b: readonly unknown[]) =>
  a.length === b.length && a.every((value, i) => Object.is(value, b[i]));

export class ViewBoundary extends Component<ViewBoundaryProps, ViewBoundaryState> {
  state: ViewBoundaryState = { failed: false, retried: false, inputs: this.props.inputs ?? noInputs };

  static getDerivedStateFromError(): Partial<ViewBoundaryState> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: ViewBoundaryProps, state: ViewBoundaryState): Partial<ViewBoundaryState> | null {
    const inputs = props.inputs ?? noInputs;
    return sameInputs(inputs, state.inputs) ? null : { failed: false, inputs };
  }

  componentDidCatch(error: unknown) {
    console.error(`${this.props.view}: drawing failed; drawn again without its data`, error);
    this.props.onError?.();
    if (!this.state.retried) this.setState({ failed: false, retried: true });
  }

  componentDidUpdate() {
    if (!this.state.failed && this.state.retried) this.setState({ retried: false });
  }

  render() {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}
