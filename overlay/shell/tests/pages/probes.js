// What both test pages try things with: each result is a plain object the test reads back.

export const settle = (promise) => promise.then((value) => ({ ok: value }), (error) => ({ error: String(error) }));

export function loadImage(url) {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve({ width: img.naturalWidth });
    img.onerror = () => resolve({ refused: true });
    img.src = url;
  });
}
