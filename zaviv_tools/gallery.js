// zaviv gallery: the index's search, folders, filters, sort and thumbnail size (kept in
// the page's address), a detail page's player (its settings kept across pages and in the
// address), the pixel inspector and the preview with another palette. Plain script, no
// framework, nothing fetched from the network; the pages work without it, only the
// controls (hidden until this runs) do not.
"use strict";
(function () {
  function all(selector, root) {
    return Array.prototype.slice.call((root || document).querySelectorAll(selector));
  }
  // Where a key is text being typed: the keys belong to the field there.
  function typing(target) {
    return target.tagName === "TEXTAREA" ||
      (target.tagName === "INPUT" && /^(search|text|number|email|url)$/.test(target.type));
  }
  function plain(e) {
    return !e.ctrlKey && !e.metaKey && !e.altKey;
  }

  // Settings kept across pages: localStorage, when the browser gives it to a page opened
  // from disk; without it the settings last as long as the page.
  var STORE = "zaviv-gallery";
  function stored() {
    try { return JSON.parse(window.localStorage.getItem(STORE) || "{}") || {}; } catch (e) { return {}; }
  }
  function store(values) {
    try {
      var now = stored();
      Object.keys(values).forEach(function (k) { now[k] = values[k]; });
      window.localStorage.setItem(STORE, JSON.stringify(now));
    } catch (e) { /* not kept */ }
  }
  // A value of the address, else the one kept, else the default; only a value that a
  // select offers.
  function chosen(select, params, key, kept) {
    var options = all("option", select).map(function (o) { return o.value; });
    var candidates = [params.get(key), kept[key]];
    for (var i = 0; i < candidates.length; i += 1) {
      if (candidates[i] !== null && candidates[i] !== undefined && options.indexOf(String(candidates[i])) >= 0) {
        return String(candidates[i]);
      }
    }
    return select.value;
  }

  // A script beside the page, loaded once when first needed; it calls window[callback].
  var loading = {};
  function load(src, callback) {
    if (!loading[src]) {
      loading[src] = new Promise(function (resolve, reject) {
        window[callback] = resolve;
        var script = document.createElement("script");
        script.src = src;
        script.onerror = function () { reject(new Error(src + " did not load")); };
        document.head.appendChild(script);
      });
    }
    return loading[src];
  }

  function copy(text, said) {
    function tell(done) { if (said) { said.textContent = done ? "Copied " + text : "Could not copy " + text; } }
    if (navigator.clipboard && navigator.clipboard.writeText) {
      navigator.clipboard.writeText(text).then(function () { tell(true); }, function () { tell(fallback(text)); });
    } else {
      tell(fallback(text));
    }
  }
  function fallback(text) {
    var area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.appendChild(area);
    area.select();
    var done = false;
    try { done = document.execCommand("copy"); } catch (e) { done = false; }
    document.body.removeChild(area);
    return done;
  }
  document.addEventListener("click", function (e) {
    var button = e.target.closest && e.target.closest("button.copy");
    if (!button) { return; }
    var path = button.getAttribute("data-path");
    if (path === null) {
      var tile = button.closest(".tile");
      var root = button.closest("[data-sources]");
      path = (root ? root.getAttribute("data-sources") : "") + tile.querySelector(".name").getAttribute("aria-label");
    }
    copy(path, document.getElementById("copied"));
  });

  function index(form) {
    var box = document.getElementById("q");
    var sort = document.getElementById("sort");
    var thumbs = document.getElementById("thumbs");
    var toggles = all("input[type=checkbox]", form);
    var main = document.getElementById("tiles");
    var tiles = all(".tile", main);
    var names = tiles.map(function (t) { return t.querySelector(".name").getAttribute("aria-label"); });
    var lower = names.map(function (n) { return n.toLowerCase(); });
    var acts = all("section.act", main);
    var objects = all("section.obj", main);
    var shown = document.getElementById("shown");
    var counts = all(".tree .count[data-dir]");
    var folderLine = document.getElementById("folder");
    var folderName = document.getElementById("folder-name");
    var images = all("img[data-w]", main);
    // As the page gives them: read from the attributes, which asks for no layout.
    var fitted = images.map(function (i) { return [i.getAttribute("width"), i.getAttribute("height")]; });
    var folder = "";

    function state() {
      var p = new URLSearchParams();
      if (box.value.trim()) { p.set("q", box.value.trim()); }
      if (folder) { p.set("in", folder); }
      toggles.forEach(function (t) { if (t.checked) { p.append("f", t.value); } });
      if (sort.value !== "name") { p.set("sort", sort.value); }
      if (thumbs.value !== "fit") { p.set("thumbs", thumbs.value); }
      var text = p.toString();
      return (text ? "?" + text : location.pathname.split("/").pop()) + location.hash;
    }
    function restore() {
      var p = new URLSearchParams(location.search);
      box.value = p.get("q") || "";
      folder = p.get("in") || "";
      var flags = p.getAll("f");
      toggles.forEach(function (t) { t.checked = flags.indexOf(t.value) >= 0; });
      sort.value = p.get("sort") || "name";
      if (!sort.value) { sort.value = "name"; }
      thumbs.value = chosen(thumbs, p, "thumbs", stored());
    }
    function key(tile, by) {
      return by === "palette" ? tile.getAttribute("data-palette") : -Number(tile.getAttribute("data-" + by));
    }
    function size() {
      var s = thumbs.value === "fit" ? 0 : Number(thumbs.value);
      if (!s && !main.classList.contains("true-size")) { return; }  // as the page came
      main.classList.toggle("true-size", s > 0);
      images.forEach(function (img, i) {
        img.width = s ? Number(img.getAttribute("data-w")) * s : fitted[i][0];
        img.height = s ? Number(img.getAttribute("data-h")) * s : fitted[i][1];
      });
    }
    function apply() {
      // Every word of the search somewhere in the path; every flag checked on the tile;
      // the folder chosen in the tree, when one is. A folder's count is of the tiles that
      // the search and the flags keep in it.
      var words = box.value.toLowerCase().split(/\s+/).filter(Boolean);
      var wanted = toggles.filter(function (t) { return t.checked; }).map(function (t) { return t.value; });
      var found = {};
      var count = 0;
      tiles.forEach(function (tile, i) {
        var flags = " " + tile.getAttribute("data-flags") + " ";
        var match = words.every(function (w) { return lower[i].indexOf(w) >= 0; }) &&
          wanted.every(function (f) { return flags.indexOf(" " + f + " ") >= 0; });
        if (match) {
          var parts = names[i].split("/");
          for (var d = 0, dir = ""; d < parts.length; d += 1) {
            found[dir] = (found[dir] || 0) + 1;
            dir += parts[d] + "/";
          }
        }
        var keep = match && names[i].lastIndexOf(folder, 0) === 0;
        tile.hidden = !keep;
        if (keep) { count += 1; }
      });
      counts.forEach(function (c) { c.textContent = String(found[c.getAttribute("data-dir")] || 0); });
      all(".tree a[data-dir]").forEach(function (a) {
        if (a.getAttribute("data-dir") === folder) { a.setAttribute("aria-current", "true"); } else { a.removeAttribute("aria-current"); }
      });
      acts.concat(objects).forEach(function (s) { s.hidden = !s.querySelector(".tile:not([hidden])"); });
      folderLine.hidden = !folder;
      folderName.textContent = folder;
      shown.textContent = count + " of " + tiles.length + " animations shown";
      var by = sort.value;
      main.classList.toggle("flat", by !== "name");
      var order = tiles.map(function (t, i) { return i; });
      if (by !== "name") {
        order.sort(function (a, b) {
          var ka = key(tiles[a], by), kb = key(tiles[b], by);
          return ka < kb ? -1 : ka > kb ? 1 : a - b;
        });
      }
      order.forEach(function (t, rank) { tiles[t].style.order = by === "name" ? "" : String(rank); });
    }
    function changed(push) {
      apply();
      var url = state();
      if (url !== location.search + location.hash) {
        history[push ? "pushState" : "replaceState"](null, "", url);
      }
    }

    box.addEventListener("input", function () { changed(false); });
    sort.addEventListener("change", function () { changed(true); });
    thumbs.addEventListener("change", function () { store({ thumbs: thumbs.value }); size(); changed(true); });
    toggles.forEach(function (t) { t.addEventListener("change", function () { changed(true); }); });
    form.addEventListener("submit", function (e) { e.preventDefault(); });
    document.getElementById("all-folders").addEventListener("click", function () { folder = ""; changed(true); });
    all(".tree a[data-dir]").forEach(function (a) {
      a.addEventListener("click", function (e) {
        e.preventDefault();
        folder = a.getAttribute("data-dir");
        changed(true);
        main.scrollIntoView({ block: "start" });
      });
    });
    window.addEventListener("popstate", function () { restore(); size(); apply(); });
    document.addEventListener("keydown", function (e) {
      if (e.key === "/" && !typing(e.target) && e.target.tagName !== "SELECT" && plain(e)) {
        e.preventDefault();
        box.focus();
        box.select();
      }
    });
    var tree = document.getElementById("tree");
    if (tree && window.matchMedia("(min-width: 60rem)").matches) { tree.open = true; }
    form.hidden = false;
    restore();
    size();
    if (location.search) { apply(); }
  }

  // Colours as the pages give them: 8 hex digits (r, g, b, a) an entry.
  function colours(hex) {
    var out = new Uint8Array(hex.length / 2);
    for (var i = 0; i < out.length; i += 1) { out[i] = parseInt(hex.substr(2 * i, 2), 16); }
    return out;
  }
  // The frames' palette indices (see pixels.js beside the page): per frame its width,
  // height, and two planes, the index and what the pixel is: data.entry for an entry's,
  // data.shadow for a shadow pixel (opaque black), 0 for none.
  function indices(data) {
    return Promise.all(data.frames.map(function (f) {
      var packed = Uint8Array.from(atob(f[2]), function (c) { return c.charCodeAt(0); });
      var stream = new Blob([packed]).stream().pipeThrough(new DecompressionStream("deflate"));
      return new Response(stream).arrayBuffer().then(function (buffer) {
        var n = f[0] * f[1];
        return { w: f[0], h: f[1], index: new Uint8Array(buffer, 0, n), kind: new Uint8Array(buffer, n, n),
          entry: data.entry, shadow: data.shadow };
      });
    }));
  }
  // One frame painted with a palette (256 entries), as the module renders: an entry's
  // colour, opaque black for a shadow pixel, nothing where no run paints.
  function painted(frame, palette) {
    var canvas = document.createElement("canvas");
    canvas.width = frame.w;
    canvas.height = frame.h;
    var context = canvas.getContext("2d");
    var image = context.createImageData(frame.w, frame.h);
    var px = image.data;
    for (var p = 0; p < frame.w * frame.h; p += 1) {
      var kind = frame.kind[p];
      if (kind === frame.entry) {
        var c = frame.index[p] * 4;
        px[4 * p] = palette[c]; px[4 * p + 1] = palette[c + 1]; px[4 * p + 2] = palette[c + 2]; px[4 * p + 3] = palette[c + 3];
      } else if (kind === frame.shadow) {
        px[4 * p + 3] = 255;
      }
    }
    context.putImageData(image, 0, 0);
    return canvas;
  }
  function hex2(v) { return (v < 16 ? "0" : "") + v.toString(16); }

  function detail(main) {
    var site = main.getAttribute("data-site");
    var own = main.getAttribute("data-palette");
    var section = document.getElementById("player");
    var pixels = null, palettes = null;
    function getPixels() {
      if (!pixels) { pixels = load("pixels.js", "zavivPixels").then(indices); }
      return pixels;
    }
    function getPalettes() {
      if (!palettes) { palettes = load(site + "palettes.js", "zavivPalettes"); }
      return palettes;
    }
    var images = all("img[data-i]", main);
    images.forEach(function (img) { img.setAttribute("data-src", img.getAttribute("src")); });
    var preview = "";  // the palette the frames are painted with; "" their own

    // Every frame painted with the palette called name, or its own rendering.
    function recolour(name) {
      preview = name;
      if (!name) {
        images.forEach(function (img) { img.src = img.getAttribute("data-src"); });
        return Promise.resolve();
      }
      return Promise.all([getPixels(), getPalettes()]).then(function (got) {
        if (preview !== name || !got[1][name]) { return; }
        var palette = colours(got[1][name]);
        var urls = got[0].map(function (f) { return f.w && f.h ? painted(f, palette).toDataURL() : ""; });
        images.forEach(function (img) {
          var url = urls[Number(img.getAttribute("data-i"))];
          if (url) { img.src = url; }
        });
      });
    }

    // The inspector: the pixel under the pointer, its palette entry and colour.
    var said = document.getElementById("inspect");
    var marked = null;
    function mark(i) {
      if (marked) { marked.classList.remove("at"); }
      marked = i === null ? null : main.querySelector(".swatch li[data-i='" + i + "']");
      if (marked) { marked.classList.add("at"); }
    }
    function inspect(e) {
      var stage = e.currentTarget;
      var img = stage.querySelector("img.pf:not(.off):not(.onion)") || stage.querySelector("img[data-i]");
      if (!img) { return; }
      var box = img.getBoundingClientRect();
      var w = Number(img.getAttribute("data-w")) || img.naturalWidth;
      var h = Number(img.getAttribute("data-h")) || img.naturalHeight;
      var x = Math.floor((e.clientX - box.left) * w / box.width);
      var y = Math.floor((e.clientY - box.top) * h / box.height);
      var n = Number(img.getAttribute("data-i"));
      Promise.all([getPixels(), getPalettes()]).then(function (got) {
        var frame = got[0][n];
        var where = "frame " + n + ", x " + x + ", y " + y + ": ";
        if (x < 0 || y < 0 || x >= frame.w || y >= frame.h) {
          said.textContent = "frame " + n + ": outside the frame";
          mark(null);
          return;
        }
        var p = y * frame.w + x;
        if (frame.kind[p] === 0) {
          said.textContent = where + "no pixel";
          mark(null);
        } else if (frame.kind[p] === frame.shadow) {
          said.textContent = where + "shadow (opaque black)";
          mark(null);
        } else {
          var i = frame.index[p];
          var hex = got[1][preview || own];
          var text = where + "index " + i;
          if (hex) {
            var c = colours(hex.substr(8 * i, 8));
            text += ", #" + hex2(c[0]) + hex2(c[1]) + hex2(c[2]) + " alpha " + c[3];
          }
          said.textContent = text + (preview ? " (in " + preview + ")" : "");
          mark(i);
        }
      }, function () { said.textContent = "The palette indices of this animation did not load."; });
    }
    all(".stage", main).forEach(function (stage) {
      if (!said || !stage.querySelector("img[data-i]")) { return; }
      stage.addEventListener("pointerenter", function () { getPixels(); getPalettes(); });
      stage.addEventListener("pointermove", inspect);
    });
    if (said) { said.hidden = false; }
    // The render folder and the animation in one place: the button flips between them
    // and says what it will show.
    var compare = document.getElementById("compare");
    if (compare) {
      var flip = document.getElementById("flip");
      flip.addEventListener("click", function () {
        var then = !compare.classList.contains("flipped");
        compare.classList.toggle("flipped", then);
        flip.textContent = then ? "Flip to the animation now" : "Flip to the render folder";
        all(".flipped-label", compare).forEach(function (l) { l.textContent = then ? "flip: render folder" : "flip: now"; });
      });
    }
    if (section) { player(section, own, getPalettes, recolour); }
  }

  function player(section, own, getPalettes, recolour) {
    var stage = section.querySelector(".stage");
    var view = section.querySelector(".view");
    var frames = all("img.pf", stage);
    var anchor = stage.querySelector(".anchor");
    var count = frames.length;
    var ms = Number(section.getAttribute("data-ms"));
    var play = document.getElementById("play");
    var at = document.getElementById("at");
    var speed = document.getElementById("speed");
    var zoom = document.getElementById("zoom");
    var onion = document.getElementById("onion");
    var bg = document.getElementById("bg");
    var colour = document.getElementById("bgc");
    var pal = document.getElementById("pal");
    var shown = 0, timer = null;

    function show(i) {
      shown = (i + count) % count;
      var before = (shown + count - 1) % count;
      var skin = onion.getAttribute("aria-pressed") === "true";
      frames.forEach(function (img, n) {
        img.classList.toggle("off", n !== shown);
        img.classList.toggle("onion", skin && count > 1 && n === before && n !== shown);
      });
      at.textContent = "frame " + shown + " of " + count;
    }
    function tick() {
      show(shown + 1);
      timer = setTimeout(tick, ms / Number(speed.value));
    }
    // The button says what it will do.
    function playing(on) {
      clearTimeout(timer);
      timer = on ? setTimeout(tick, ms / Number(speed.value)) : null;
      play.textContent = on ? "Pause" : "Play";
    }
    function step(d) {
      playing(false);
      show(shown + d);
    }
    // A whole number of the screen's pixels for each pixel of the frames, so that they
    // stay square: "1" is true size, one screen pixel each; "fit" the page's scale.
    function scale() {
      var dpr = window.devicePixelRatio || 1;
      var device = zoom.value === "fit" ? Math.max(1, Math.round(Number(section.getAttribute("data-scale")) * dpr))
        : Number(zoom.value);
      var z = device / dpr;
      stage.style.width = Number(section.getAttribute("data-w")) * z + "px";
      stage.style.height = Number(section.getAttribute("data-h")) * z + "px";
      frames.concat([anchor]).forEach(function (e) {
        e.style.left = Number(e.getAttribute("data-x")) * z + "px";
        e.style.top = Number(e.getAttribute("data-y")) * z + "px";
        if (e.tagName === "IMG") {
          e.style.width = Number(e.getAttribute("data-w")) * z + "px";
          e.style.height = Number(e.getAttribute("data-h")) * z + "px";
        }
      });
    }
    function background() {
      view.className = "view" + (bg.value === "colour" ? "" : " bg-" + bg.value);
      view.style.background = bg.value === "colour" ? colour.value : "";
    }
    // The settings: kept for the next page, and in the address for a link to this view.
    function keep() {
      var values = { speed: speed.value, zoom: zoom.value, bg: bg.value, colour: colour.value,
        onion: onion.getAttribute("aria-pressed"), palette: pal.value };
      store(values);
      var p = new URLSearchParams(location.search);
      Object.keys(values).forEach(function (k) { p.set(k, values[k]); });
      history.replaceState(null, "", "?" + p.toString() + location.hash);
    }
    function restore() {
      var p = new URLSearchParams(location.search);
      var kept = stored();
      speed.value = chosen(speed, p, "speed", kept);
      zoom.value = chosen(zoom, p, "zoom", kept);
      bg.value = chosen(bg, p, "bg", kept);
      var c = p.get("colour") || kept.colour;
      if (/^#[0-9a-f]{6}$/.test(c || "")) { colour.value = c; }
      onion.setAttribute("aria-pressed", String((p.get("onion") || kept.onion) === "true"));
      return p.get("palette") !== null ? p.get("palette") : kept.palette || "";
    }

    play.addEventListener("click", function () { playing(timer === null); });
    document.getElementById("back").addEventListener("click", function () { step(-1); });
    document.getElementById("fwd").addEventListener("click", function () { step(1); });
    speed.addEventListener("change", function () { keep(); if (timer !== null) { playing(true); } });
    zoom.addEventListener("change", function () { keep(); scale(); });
    bg.addEventListener("change", function () { keep(); background(); });
    colour.addEventListener("input", function () { bg.value = "colour"; keep(); background(); });
    onion.addEventListener("click", function () {
      onion.setAttribute("aria-pressed", String(onion.getAttribute("aria-pressed") !== "true"));
      keep();
      show(shown);
    });
    pal.addEventListener("change", function () { keep(); recolour(pal.value); });
    // ←, → and Space drive the player wherever the focus is, but in a field that takes
    // text; on a button, Space would press it instead.
    document.addEventListener("keydown", function (e) {
      if (typing(e.target) || !plain(e)) { return; }
      if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
        e.preventDefault();
        step(e.key === "ArrowLeft" ? -1 : 1);
      } else if (e.key === " ") {
        e.preventDefault();
        playing(timer === null);
      }
    }, true);
    document.addEventListener("keyup", function (e) {
      if (e.key === " " && !typing(e.target)) { e.preventDefault(); }
    }, true);

    var wanted = restore();
    scale();
    background();
    section.querySelector(".controls").hidden = false;
    show(0);
    var still = window.matchMedia("(prefers-reduced-motion: reduce)").matches;
    playing(!still);
    // The project's palettes are read when the palette control is first reached, or at
    // once when a preview is wanted: a page that shows its own colours never loads them.
    var listed = null;
    function listPalettes() {
      if (!listed) {
        listed = getPalettes().then(function (found) {
          Object.keys(found).sort().forEach(function (name) {
            if (name === own) { return; }
            var option = document.createElement("option");
            option.value = option.textContent = name;
            pal.appendChild(option);
          });
        }, function () { pal.disabled = true; });
      }
      return listed;
    }
    pal.addEventListener("focus", listPalettes);
    pal.addEventListener("pointerdown", listPalettes);
    if (wanted) {
      listPalettes().then(function () {
        pal.value = all("option", pal).some(function (o) { return o.value === wanted; }) ? wanted : "";
        if (pal.value) { recolour(pal.value); }
      });
    }
  }

  // A palette page: the animations that paint with an entry, listed when it opens, from
  // the tiles' links (the pairs: a tile's place, its pixels of that entry).
  function painters(data) {
    var tiles = all(".tile .name");
    all("details[data-entry]").forEach(function (entry) {
      entry.addEventListener("toggle", function () {
        var list = entry.querySelector("ul");
        if (!entry.open || list.childElementCount) { return; }
        var pairs = data[entry.getAttribute("data-entry")] || [];
        for (var k = 0; k + 1 < pairs.length; k += 2) {
          var item = document.createElement("li");
          var link = document.createElement("a");
          link.href = tiles[pairs[k]].getAttribute("href");
          link.textContent = tiles[pairs[k]].getAttribute("aria-label");
          item.appendChild(link);
          item.appendChild(document.createTextNode(" (" + pairs[k + 1] + ")"));
          list.appendChild(item);
        }
      });
    });
  }

  var form = document.getElementById("filter");
  if (form) { index(form); }
  var main = document.querySelector("main[data-site]");
  if (main) { detail(main); }
  var painting = document.getElementById("painters");
  if (painting) { painters(JSON.parse(painting.textContent)); }
})();
