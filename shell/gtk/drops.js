// Files dragged in from another program, for a page's drop zones. The engine
// gives a page's drop handler none of a dragged file (its data transfer shows
// only "text/uri-list" and "text/html", and no file addresses), but hands the
// files to a file <input>. So while such a drag is over the document an
// invisible file input covers it and takes the drop; the page's own elements get
// the drag's events from here, and the drop with the files the input received.
// A drag that this window started is never taken: its file addresses are what a
// page wrote, not files the user chose. Isolated world, every frame.
(() => {
  const host = window.webkit.messageHandlers.marlowixDrops;
  // While the drag runs, the page sees "Files" as a browser shows it; the files
  // themselves come with the drop.
  const hint = [new File([], "")];
  let cover = null; // the input, while a drag of files is over this document
  let outside = false; // the window says the drag came from another program
  let under = null; // the page's element beneath the pointer
  let accepted = false; // whether it took the last dragover
  let at = {};

  // A drag of files as the engine shows one: file addresses hide every other type.
  const ofFiles = (e) => {
    const types = Array.from(e.dataTransfer ? e.dataTransfer.types : []);
    return types.includes("text/uri-list") && !types.includes("text/plain") && !types.includes("Files");
  };
  const fileInput = (el) => el && el.localName === "input" && el.type === "file" && !el.disabled;
  const frame = (el) => el && ["iframe", "frame", "object", "embed"].includes(el.localName);
  const send = (type, target, dataTransfer) => !target.dispatchEvent(new DragEvent(type, {
    ...at, bubbles: true, cancelable: type !== "dragleave", composed: true, dataTransfer }));
  const transfer = (files) => {
    const dataTransfer = new DataTransfer();
    for (const file of files) dataTransfer.items.add(file);
    return dataTransfer;
  };
  const leave = () => { if (under) send("dragleave", under, transfer([])); };
  const end = () => {
    if (cover) cover.remove();
    cover = under = null;
    accepted = outside = false;
  };

  const follow = (e) => {
    at = { clientX: e.clientX, clientY: e.clientY, screenX: e.screenX, screenY: e.screenY,
           ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, altKey: e.altKey, metaKey: e.metaKey };
    const now = document.elementsFromPoint(e.clientX, e.clientY).find((el) => el !== cover) || null;
    // A frame's document takes the drag itself, with its own copy of this script.
    if (outside && frame(now)) { leave(); end(); return; }
    if (now !== under) {
      leave();
      under = now;
      if (under) send("dragenter", under, transfer(hint));
    }
    accepted = !!under && (send("dragover", under, transfer(hint)) || fileInput(under));
  };

  const take = () => {
    const input = document.createElement("input");
    input.type = "file";
    input.multiple = true;
    input.tabIndex = -1;
    input.style.cssText = "all:initial;display:block;position:fixed;left:0;top:0;" +
                          "width:100vw;height:100vh;opacity:0;z-index:2147483647";
    (document.body || document.documentElement).append(input);
    host.postMessage(null).then((own) => { if (cover === input && !own) outside = true; });
    return input;
  };

  // The page's element gets the drop; a file input of the page's, unless the
  // page takes the drop itself, gets the files as the engine would give them.
  const deliver = (target, files) => {
    const dataTransfer = transfer(files);
    if (send("drop", target, dataTransfer) || !fileInput(target)) return;
    target.files = target.multiple ? dataTransfer.files : transfer(files.slice(0, 1)).files;
    target.dispatchEvent(new Event("input", { bubbles: true, composed: true }));
    target.dispatchEvent(new Event("change", { bubbles: true }));
  };

  const onDrag = (e) => {
    if (!e.isTrusted) return; // ours, on their way to the page
    if (!cover) {
      if ((e.type !== "dragenter" && e.type !== "dragover") || !ofFiles(e)) return;
      cover = take();
    }
    e.stopImmediatePropagation();
    if (e.type === "dragenter" || e.type === "dragover") {
      follow(e);
    } else if (e.type === "dragleave") {
      if (e.target === cover) { leave(); end(); } // out of the window, or given up
    } else if (e.target !== cover) {
      e.preventDefault(); // dropped before the cover was under the pointer
      end();
    } else {
      // The input's files come at once; the cover never outlives a drop for long.
      const taken = cover;
      setTimeout(() => { if (cover === taken) end(); }, 1000);
    }
  };

  // The input's own events are not the page's.
  const onPicked = (e) => {
    if (!cover || e.target !== cover) return;
    e.stopImmediatePropagation();
    if (e.type !== "change") return;
    const target = outside && accepted ? under : null;
    const files = Array.from(cover.files);
    end();
    if (target && files.length) deliver(target, files);
  };

  for (const type of ["dragenter", "dragover", "dragleave", "drop"]) addEventListener(type, onDrag, true);
  for (const type of ["input", "change"]) addEventListener(type, onPicked, true);
  // A click never reaches a cover still there, so it opens no file chooser.
  addEventListener("mousedown", () => { if (cover) end(); }, true);
})();
