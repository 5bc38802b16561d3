// Tells the page that holds this one (a frame or an object) that it loaded.
parent.postMessage({ loaded: location.search.slice(1) }, "*");
